/*
 * Checks the shared application state and the small helpers around it: reading a model name from a
 * descriptor, deriving paths from the resource folder, resetting the globals, replacing a map
 * while another thread reads it, and the order kept by the map type. The descriptor cases are a
 * table run through one parameterised test. The other tests work directly on the app:: globals or
 * on local objects, and those that change globals end in the reset state.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "core/state.h"

namespace {

struct DescriptorCase {
    const char* text;
    // Tells two cases apart: "model=" has an empty name, while a text without any "=" has no name
    // at all.
    std::optional<std::string> name;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ModelDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ModelDescriptorTest, NameIsEverythingAfterTheFirstEqualsSignTrimmed) {
    EXPECT_EQ(app::model_name_from_descriptor(GetParam().text), GetParam().name);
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
    auto p = app::make_paths("/opt/brenvale");
    EXPECT_EQ(p.PROFILES_FILE_PATH, "/opt/brenvale/config/profiles.ini");
    EXPECT_EQ(p.SETTINGS_FILE_PATH, "/opt/brenvale/config/settings.json");
    EXPECT_EQ(p.model_descriptor, "/opt/brenvale/config/model.ini");
    EXPECT_EQ(p.ASSETS_PATH, "/opt/brenvale/assets");
    EXPECT_EQ(p.ADDONS_PATH, "/opt/brenvale/addons");
    EXPECT_EQ(p.TOS_FOLDER_PATH, "/opt/brenvale/tos_versions");
    // The model path joins the way start-up joins it.
    EXPECT_EQ(p.resource_dir / "model" / "small-en", "/opt/brenvale/model/small-en");
    // With std::filesystem, an absolute right-hand path replaces everything on its left, so a
    // model outside the resource folder needs no special case.
    EXPECT_EQ(p.resource_dir / "model" / "/srv/models/en", "/srv/models/en");
}

TEST(SharedState, ResetRestoresEveryInitialValue) {
    // Each value set here differs from its initial one, so a global that the reset forgot would
    // show up below.
    app::MIC_INDEX = 3;
    app::frames_per_buffer = 1024;
    app::DEBOUNCE_TIME = 2.5;
    app::ACTIVE_PROFILE_NAME.store("Racing");
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
    app::GRAMMAR_STRING.store("[\"jump\"]");
    app::is_listening = true;
    app::listening_is_paused = true;
    app::cancel_command_signal = true;
    app::TOS_ACCEPTED_VERSION.store("1.0.4");
    app::UPDATE_POSTPONED = 42;

    app::reset_state();

    EXPECT_EQ(app::MIC_INDEX.load(), std::nullopt);
    EXPECT_EQ(app::frames_per_buffer.load(), 4096);
    EXPECT_EQ(app::DEBOUNCE_TIME.load(), 1.0);
    EXPECT_EQ(app::ACTIVE_PROFILE_NAME.get(), "NO PROFILE");
    EXPECT_TRUE(app::MACROS_DATA.load()->empty());
    EXPECT_TRUE(app::KEYWORD_MAP.load()->empty());
    EXPECT_EQ(app::GRAMMAR_STRING.get(), "");
    EXPECT_FALSE(app::is_listening);
    EXPECT_FALSE(app::listening_is_paused);
    EXPECT_FALSE(app::cancel_command_signal);
    EXPECT_EQ(app::TOS_ACCEPTED_VERSION.get(), "0.0");
    EXPECT_EQ(app::UPDATE_POSTPONED.load(), 0);
}

TEST(SharedState, AReaderKeepsTheMapItBeganWithWhileAWriterReplacesIt) {
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}, {"reload", "r"}});
    // Holds on to the map as it is now. Later stores must put a new map in place and leave this
    // one alone, or the checks in the loop would see it change.
    auto snapshot = app::KEYWORD_MAP.load();

    std::thread writer([] {
        for (int i = 0; i < 1000; ++i) {
            app::KEYWORD_MAP.store(app::KeywordMap{{"k" + std::to_string(i), "x"}});
        }
    });
    // The snapshot stays intact and in order however often the map is replaced meanwhile.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(snapshot->size(), 2u);
        ASSERT_EQ(snapshot->front().first, "jump");
    }
    writer.join();
    // After join() the writer's last store, i = 999, is complete and visible.
    EXPECT_EQ(app::KEYWORD_MAP.load()->front().first, "k999");
    app::reset_state();
}

TEST(OrderedMap, KeepsInsertionOrderAndReplacesInPlace) {
    app::KeywordMap map{{"b", "1"}, {"a", "2"}};
    map.set("c", "3");
    // An existing key keeps its place and only its value changes, hence b, a, c below.
    map.set("b", "4");
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*map.get("b"), "4");
    EXPECT_TRUE(map.erase("a"));
    // The second erase finds nothing and reports that by returning false.
    EXPECT_FALSE(map.erase("a"));
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "c"}));
    // An absent key gives a null pointer, so callers have to test the result before they read
    // through it.
    EXPECT_EQ(map.get("zzz"), nullptr);
}

}  // namespace
