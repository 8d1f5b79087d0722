/*
 * Checks the process-wide state in core and the helpers that fill it: taking a model name from
 * descriptor text, building paths under a resource folder, and the ordered map that holds
 * keywords. The two SharedState tests write to globals that outlive a test, so both end up back at
 * the initial values through reset_state. Readers take a map with load and keep that version while
 * store puts a new one in place.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "core/state.h"

namespace {

struct DescriptorCase {
    const char* text;
    // nullopt means the text has no equals sign; an empty string means there is one with nothing
    // after it.
    std::optional<std::string> name;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ModelDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ModelDescriptorTest, NameIsEverythingAfterTheFirstEqualsSignTrimmed) {
    // "model=a=b" gives "a=b", since only the first equals sign splits. Trimming touches the ends
    // alone, so the line break inside "first\nsecond" stays.
    EXPECT_EQ(core::model_name_from_descriptor(GetParam().text), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelDescriptorTest,
                         ::testing::Values(DescriptorCase{"model=small-en", "small-en"},
                                           DescriptorCase{"model = small-en \r\n", "small-en"},
                                           DescriptorCase{"model=a=b", "a=b"},
                                           DescriptorCase{"x=first\nsecond\n", "first\nsecond"},
                                           DescriptorCase{"=only-name", "only-name"},
                                           DescriptorCase{"model=", ""},
                                           DescriptorCase{"no equals sign here\n", std::nullopt},
                                           DescriptorCase{"", std::nullopt}));

TEST(Paths, AreRelativeToTheResourceFolderAndAnAbsoluteModelNameStandsAlone) {
    auto p = core::make_paths("/opt/brenvale");
    EXPECT_EQ(p.PROFILES_FILE_PATH, "/opt/brenvale/config/profiles.ini");
    EXPECT_EQ(p.SETTINGS_FILE_PATH, "/opt/brenvale/config/settings.json");
    EXPECT_EQ(p.model_descriptor, "/opt/brenvale/config/model.ini");
    EXPECT_EQ(p.ASSETS_PATH, "/opt/brenvale/assets");
    EXPECT_EQ(p.ADDONS_PATH, "/opt/brenvale/addons");
    EXPECT_EQ(p.TOS_FOLDER_PATH, "/opt/brenvale/tos_versions");
    // The model path joins the way start-up joins it.
    EXPECT_EQ(p.resource_dir / "model" / "small-en", "/opt/brenvale/model/small-en");
    // Joining std::filesystem paths drops the left side when the right one is absolute, so a model
    // kept elsewhere needs no special case.
    EXPECT_EQ(p.resource_dir / "model" / "/srv/models/en", "/srv/models/en");
}

TEST(SharedState, ResetRestoresEveryInitialValue) {
    // The values set here differ from the expected initial ones, so a field that reset_state
    // skipped would show up below.
    core::MIC_INDEX = 3;
    core::frames_per_buffer = 1024;
    core::DEBOUNCE_TIME = 2.5;
    core::ACTIVE_PROFILE_NAME.store("Racing");
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    core::GRAMMAR_STRING.store("[\"jump\"]");
    core::is_listening = true;
    core::listening_is_paused = true;
    core::cancel_command_signal = true;
    core::TOS_ACCEPTED_VERSION.store("1.0.4");
    core::UPDATE_POSTPONED = 42;

    core::reset_state();

    EXPECT_EQ(core::MIC_INDEX.load(), std::nullopt);
    EXPECT_EQ(core::frames_per_buffer.load(), 4096);
    EXPECT_EQ(core::DEBOUNCE_TIME.load(), 1.0);
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "NO PROFILE");
    EXPECT_TRUE(core::MACROS_DATA.load()->empty());
    EXPECT_TRUE(core::KEYWORD_MAP.load()->empty());
    EXPECT_EQ(core::GRAMMAR_STRING.get(), "");
    EXPECT_FALSE(core::is_listening);
    EXPECT_FALSE(core::listening_is_paused);
    EXPECT_FALSE(core::cancel_command_signal);
    EXPECT_EQ(core::TOS_ACCEPTED_VERSION.get(), "0.0");
    EXPECT_EQ(core::UPDATE_POSTPONED.load(), 0);
}

TEST(SharedState, AReaderKeepsTheMapItBeganWithWhileAWriterReplacesIt) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}, {"reload", "r"}});
    // Taken before the writer starts, so it must hold the two-entry map, whatever the thread
    // stores later.
    auto snapshot = core::KEYWORD_MAP.load();

    std::thread writer([] {
        for (int i = 0; i < 1000; ++i) {
            core::KEYWORD_MAP.store(core::KeywordMap{{"k" + std::to_string(i), "x"}});
        }
    });
    // The snapshot stays intact and in order however often the map is replaced meanwhile.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(snapshot->size(), 2u);
        ASSERT_EQ(snapshot->front().first, "jump");
    }
    writer.join();
    // Only after the join is the last store, with i = 999, certain to have happened.
    EXPECT_EQ(core::KEYWORD_MAP.load()->front().first, "k999");
    core::reset_state();
}

TEST(OrderedMap, KeepsInsertionOrderAndReplacesInPlace) {
    core::KeywordMap map{{"b", "1"}, {"a", "2"}};
    map.set("c", "3");
    // Setting an existing key changes its value but not its place: "b" stays first.
    map.set("b", "4");
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*map.get("b"), "4");
    EXPECT_TRUE(map.erase("a"));
    EXPECT_FALSE(map.erase("a"));
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(map.get("zzz"), nullptr);
}

}  // namespace
