// The options file: its exact form, load and save giving back the same options, the defaults of
// a missing file, one warning per unusable member or file, and the atomic save.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <csignal>
#endif

#include "core/config.h"
#include "core/config_file.h"
#include "core/options.h"
#include "core/state.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace core {
// Failures show the options as the file would hold them.
void PrintTo(const Options& options, std::ostream* os) {
    *os << options_file_text(options);
}
}  // namespace core

namespace {

namespace fs = std::filesystem;
using core::Options;
using core::PushToTalk;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string NL = core::kConfigLineEnd;

std::string lines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i > 0 ? NL : "") + parts[i];
    return out;
}

// Every member away from its default.
Options all_changed() {
    Options o;
    o.ignore_other_speech = false;
    o.push_to_talk = PushToTalk::hold;
    o.push_to_talk_key = "f13";
    o.push_to_talk_release_delay = 0.45;
    o.window_profiles = {{"spacetrader.exe", "Space Trader"}, {"Mousepad", "Text Editor"}};
    o.key_press_time = 0.05;
    o.start_listening_at_launch = true;
    return o;
}

class OptionsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        core::reset_state();
        core::set_paths(core::make_paths(dir_.path()));
        fs::create_directories(path().parent_path());
        log_.emplace();
    }
    void TearDown() override {
        log_.reset();
        core::reset_state();
    }

    static fs::path path() { return core::paths().OPTIONS_FILE_PATH; }
    static std::string shown() { return path().string(); }
    std::vector<std::string> take_log() {
        auto out = log_->lines();
        log_->clear();
        return out;
    }

    TempDir dir_;
    std::optional<testing_support::LogCapture> log_;
};

TEST_F(OptionsFile, AMissingFileGivesTheDefaultsWithoutAWarning) {
    core::set_options(all_changed());
    ASSERT_TRUE(fs::remove(path()));
    EXPECT_TRUE(core::load_options().empty());
    EXPECT_EQ(*core::options(), Options{});
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_TRUE(take_log().empty());
}

TEST_F(OptionsFile, IsWrittenInTheSettingsFilesForm) {
    EXPECT_EQ(core::options_file_text(Options{}), lines({
                                                      "{",
                                                      "    \"ignore_other_speech\": true,",
                                                      "    \"push_to_talk\": \"off\",",
                                                      "    \"push_to_talk_key\": \"\",",
                                                      "    \"push_to_talk_release_delay\": 0.3,",
                                                      "    \"window_profiles\": [],",
                                                      "    \"key_press_time\": 0.03,",
                                                      "    \"start_listening_at_launch\": false",
                                                      "}",
                                                  }));
    Options o = all_changed();
    o.window_profiles[1].profile = "Jeu \xC3\xA9 \"quoted\"";
    core::set_options(o);
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(read_file(path()), lines({
                                     "{",
                                     "    \"ignore_other_speech\": false,",
                                     "    \"push_to_talk\": \"hold\",",
                                     "    \"push_to_talk_key\": \"f13\",",
                                     "    \"push_to_talk_release_delay\": 0.45,",
                                     "    \"window_profiles\": [",
                                     "        {",
                                     "            \"match\": \"spacetrader.exe\",",
                                     "            \"profile\": \"Space Trader\"",
                                     "        },",
                                     "        {",
                                     "            \"match\": \"Mousepad\",",
                                     "            \"profile\": \"Jeu \\u00e9 \\\"quoted\\\"\"",
                                     "        }",
                                     "    ],",
                                     "    \"key_press_time\": 0.05,",
                                     "    \"start_listening_at_launch\": true",
                                     "}",
                                 }));
}

TEST_F(OptionsFile, LoadSaveLoadGivesTheSameOptions) {
    std::vector<Options> cases = {Options{}, all_changed()};
    Options edges;
    edges.push_to_talk = PushToTalk::toggle;
    edges.push_to_talk_key = "mouse5";
    edges.push_to_talk_release_delay = core::kReleaseDelayMin;
    edges.key_press_time = core::kKeyPressTimeMax;
    edges.window_profiles = {{"\xF0\x9F\x8E\xAE game", "\xE2\x82\xAC"}, {"a\tb\\c", "x"}};
    cases.push_back(edges);
    Options other_edges = edges;
    other_edges.push_to_talk_key = "shiftright";
    other_edges.key_press_time = core::kKeyPressTimeMin;
    other_edges.push_to_talk_release_delay = 0.1 + 0.2;
    cases.push_back(other_edges);
    for (const Options& o : cases) {
        SCOPED_TRACE(core::options_file_text(o));
        core::reset_options();
        // Away from `o` first, so that setting it saves.
        core::set_options(o == Options{} ? all_changed() : Options{});
        core::set_options(o);
        const std::string saved = read_file(path());
        core::reset_options();
        EXPECT_TRUE(core::load_options().empty());
        EXPECT_EQ(*core::options(), o);
        // Saved again, the text is the same.
        EXPECT_EQ(core::options_file_text(*core::options()), saved);
    }
    EXPECT_TRUE(take_log().empty());
}

struct MemberCase {
    const char* name;
    std::string json;
    std::function<void(Options&)> expected;  // applied to the defaults
    std::vector<std::string> warnings;       // with PATH for the file's path
};

void PrintTo(const MemberCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionMemberTest : public OptionsFile, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(OptionMemberTest, AnUnusableMemberGivesOneWarningAndItsDefault) {
    const MemberCase& c = GetParam();
    core::set_options(all_changed());
    write_file(path(), c.json);
    take_log();
    const std::vector<std::string> warnings = core::load_options();
    Options expected;
    c.expected(expected);
    EXPECT_EQ(*core::options(), expected);
    std::vector<std::string> wanted;
    for (const std::string& w : c.warnings) {
        std::string line = w;
        line.replace(line.find("PATH"), 4, shown());
        wanted.push_back(line);
    }
    EXPECT_EQ(warnings, wanted);
    // Loading only returns the warnings: the caller logs them where the user will see them.
    EXPECT_TRUE(take_log().empty());
}

const auto kSame = [](Options&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionMemberTest,
    ::testing::Values(
        MemberCase{"EmptyObject", "{}", kSame, {}},
        MemberCase{"AllGood",
                   R"({"ignore_other_speech": false, "push_to_talk": "toggle",
                       "push_to_talk_key": "CapsLock", "push_to_talk_release_delay": 2,
                       "window_profiles": [{"match": "xterm", "profile": "Shell"}],
                       "key_press_time": 0.5, "start_listening_at_launch": true})",
                   [](Options& o) {
                       o.ignore_other_speech = false;
                       o.push_to_talk = PushToTalk::toggle;
                       o.push_to_talk_key = "capslock";
                       o.push_to_talk_release_delay = 2.0;
                       o.window_profiles = {{"xterm", "Shell"}};
                       o.key_press_time = 0.5;
                       o.start_listening_at_launch = true;
                   },
                   {}},
        MemberCase{"BooleanAsNumber",
                   R"({"ignore_other_speech": 0, "start_listening_at_launch": true})",
                   [](Options& o) { o.start_listening_at_launch = true; },
                   {"Warning: Option \"ignore_other_speech\" in PATH must be true or false, not "
                    "0; using true."}},
        MemberCase{"BooleanAsText",
                   R"({"start_listening_at_launch": "yes"})",
                   kSame,
                   {"Warning: Option \"start_listening_at_launch\" in PATH must be true or "
                    "false, not \"yes\"; using false."}},
        MemberCase{"UnknownMode",
                   R"({"push_to_talk": "Hold", "push_to_talk_key": "f13"})",
                   [](Options& o) { o.push_to_talk_key = "f13"; },
                   {"Warning: Option \"push_to_talk\" in PATH must be \"off\", \"hold\" or "
                    "\"toggle\", not \"Hold\"; using \"off\"."}},
        MemberCase{"ModeNull",
                   R"({"push_to_talk": null})",
                   kSame,
                   {"Warning: Option \"push_to_talk\" in PATH must be \"off\", \"hold\" or "
                    "\"toggle\", not null; using \"off\"."}},
        MemberCase{"NotAKeyName",
                   R"({"push_to_talk": "hold", "push_to_talk_key": "spcae"})",
                   [](Options& o) { o.push_to_talk = PushToTalk::hold; },
                   {"Warning: Option \"push_to_talk_key\" in PATH must be a key name (such as "
                    "\"f13\", \"capslock\" or \"mouse4\") or \"\", not \"spcae\"; using \"\"."}},
        MemberCase{"KeyAsNumber",
                   R"({"push_to_talk_key": 13})",
                   kSame,
                   {"Warning: Option \"push_to_talk_key\" in PATH must be a key name (such as "
                    "\"f13\", \"capslock\" or \"mouse4\") or \"\", not 13; using \"\"."}},
        MemberCase{"MouseButtonAndAlias",
                   R"({"push_to_talk_key": "rctrl"})",
                   [](Options& o) { o.push_to_talk_key = "rctrl"; },
                   {}},
        MemberCase{"MouseButton",
                   R"({"push_to_talk_key": "Mouse4"})",
                   [](Options& o) { o.push_to_talk_key = "mouse4"; },
                   {}},
        MemberCase{"DelayAboveTheRange",
                   R"({"push_to_talk_release_delay": 2.5})",
                   kSame,
                   {"Warning: Option \"push_to_talk_release_delay\" in PATH must be a number of "
                    "seconds from 0 to 2, not 2.5; using 0.3."}},
        MemberCase{"DelayNegative",
                   R"({"push_to_talk_release_delay": -0.1})",
                   kSame,
                   {"Warning: Option \"push_to_talk_release_delay\" in PATH must be a number of "
                    "seconds from 0 to 2, not -0.1; using 0.3."}},
        MemberCase{"DelayZeroIsTaken",
                   R"({"push_to_talk_release_delay": 0})",
                   [](Options& o) { o.push_to_talk_release_delay = 0.0; },
                   {}},
        MemberCase{"PressTimeNaN",
                   R"({"key_press_time": NaN})",
                   kSame,
                   {"Warning: Option \"key_press_time\" in PATH must be a number of seconds from "
                    "0.01 to 0.5, not NaN; using 0.03."}},
        MemberCase{"PressTimeBelowTheRange",
                   R"({"key_press_time": 0.001})",
                   kSame,
                   {"Warning: Option \"key_press_time\" in PATH must be a number of seconds from "
                    "0.01 to 0.5, not 0.001; using 0.03."}},
        MemberCase{"PressTimeAsText",
                   R"({"key_press_time": "0.05"})",
                   kSame,
                   {"Warning: Option \"key_press_time\" in PATH must be a number of seconds from "
                    "0.01 to 0.5, not \"0.05\"; using 0.03."}},
        MemberCase{"RulesNotAList",
                   R"({"window_profiles": {"match": "x", "profile": "y"}})",
                   kSame,
                   {"Warning: Option \"window_profiles\" in PATH must be a list of {\"match\": "
                    "TEXT, \"profile\": NAME}, not an object; using []."}},
        MemberCase{"SomeRulesUnusable",
                   R"({"window_profiles": [{"match": "a", "profile": "A"}, "b",
                       {"match": "", "profile": "B"}, {"match": "c", "profile": "C", "x": 1},
                       {"match": "d"}, {"match": "e", "profile": 5}]})",
                   [](Options& o) {
                       o.window_profiles = {{"a", "A"}, {"c", "C"}};
                   },
                   {"Warning: Option \"window_profiles\" in PATH: rules 2, 3, 5 and 6 are not "
                    "{\"match\": TEXT, \"profile\": NAME} with both texts filled in and are "
                    "skipped."}},
        MemberCase{"OneRuleUnusable",
                   R"({"window_profiles": [[], {"match": "a", "profile": "A"}]})",
                   [](Options& o) {
                       o.window_profiles = {{"a", "A"}};
                   },
                   {"Warning: Option \"window_profiles\" in PATH: rule 1 is not {\"match\": "
                    "TEXT, \"profile\": NAME} with both texts filled in and is skipped."}},
        MemberCase{"UnknownMember",
                   R"({"push_to_talk_kye": "f13", "key_press_time": 0.1})",
                   [](Options& o) { o.key_press_time = 0.1; },
                   {"Warning: Unknown option \"push_to_talk_kye\" in PATH is ignored."}},
        MemberCase{"ALongTextIsCutInTheWarning",
                   R"({"push_to_talk": ")" + std::string(100, 'x') + R"("})",
                   kSame,
                   {"Warning: Option \"push_to_talk\" in PATH must be \"off\", \"hold\" or "
                    "\"toggle\", not \"" +
                    std::string(40, 'x') + "\"...; using \"off\"."}},
        MemberCase{"TwoBadMembersTwoLines",
                   R"({"key_press_time": 1, "push_to_talk": 1, "ignore_other_speech": false})",
                   [](Options& o) { o.ignore_other_speech = false; },
                   {"Warning: Option \"push_to_talk\" in PATH must be \"off\", \"hold\" or "
                    "\"toggle\", not 1; using \"off\".",
                    "Warning: Option \"key_press_time\" in PATH must be a number of seconds from "
                    "0.01 to 0.5, not 1; using 0.03."}},
        MemberCase{"KeyGivenTwiceTheLastCounts",
                   R"({"push_to_talk_key": "a", "push_to_talk_key": "b"})",
                   [](Options& o) { o.push_to_talk_key = "b"; },
                   {}},
        MemberCase{"CrLfLineEnds",
                   "{\r\n    \"push_to_talk\": \"toggle\"\r\n}",
                   [](Options& o) { o.push_to_talk = PushToTalk::toggle; },
                   {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct FileCase {
    const char* name;
    std::string bytes;
    std::string reason;  // the warning's text between the path and ". Using defaults."
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class BadOptionsFileTest : public OptionsFile, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BadOptionsFileTest, GivesTheDefaultsAndOneWarning) {
    core::set_options(all_changed());
    write_file(path(), GetParam().bytes);
    EXPECT_EQ(core::load_options(),
              std::vector<std::string>{"Warning: Could not load options from " + shown() + ": " +
                                       GetParam().reason + ". Using defaults."});
    EXPECT_EQ(*core::options(), Options{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptionsFileTest,
    ::testing::Values(
        FileCase{"Empty", "", "it is not valid JSON (expecting value at position 0)"},
        FileCase{"CutShort", "{\"push_to_talk\": \"hold\"",
                 "it is not valid JSON (expecting ',' delimiter at position 23)"},
        FileCase{"TrailingComma", "{\"key_press_time\": 0.1,}",
                 "it is not valid JSON (expecting property name enclosed in double quotes at "
                 "position 23)"},
        FileCase{"TopLevelList", "[]", "it holds a JSON array, not an object"},
        FileCase{"TopLevelNumber", "3", "it holds a JSON number, not an object"},
        FileCase{"NotUtf8", "{\"push_to_talk_key\": \"caf\xE9\"}",
                 "the file is not UTF-8 text (byte 0xe9 at position 25)"},
        FileCase{"NestedTooDeeply", std::string(1000, '['), "the JSON text is nested too deeply"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(OptionsFile, AFileThatCannotBeReadGivesTheDefaultsAndOneWarning) {
    core::set_options(all_changed());
    fs::remove(path());
    fs::create_directories(path());
    take_log();
    const std::vector<std::string> warnings = core::load_options();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0],
                testing::StartsWith("Warning: Could not load options from " + shown() + ": "));
    EXPECT_THAT(warnings[0], testing::EndsWith(". Using defaults."));
    EXPECT_EQ(*core::options(), Options{});
}

#ifdef __linux__
// A write that fails part-way (the file-size limit, as with a full disk) leaves the old file as it
// was and no temporary file behind; the options in force are the new ones all the same.
TEST_F(OptionsFile, AFailedSaveIsLoggedAndLeavesTheOldFileWhole) {
    const std::string before = "{\"push_to_talk\": \"hold\"}";
    write_file(path(), before);
    ASSERT_GT(core::options_file_text(all_changed()).size(), 64u);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    core::set_options(all_changed());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    const std::vector<std::string> log = take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0],
                testing::StartsWith("Warning: Could not save options to " + shown() + ": "));
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(*core::options(), all_changed());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path().parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"options.json"});
}
#endif

TEST_F(OptionsFile, TheSaveReplacesTheFileWholeAndLoadClearsWhatAKilledSaveLeft) {
    write_file(path(), std::string(10000, 'x'));
    write_file(path().parent_path() / ".options.json.tmp-4242-0", "{\"push_to");
    write_file(path().parent_path() / ".settings.json.tmp-4242-0", "{");
    core::set_options(all_changed());
    EXPECT_EQ(read_file(path()), core::options_file_text(all_changed()));
    core::reset_options();
    EXPECT_TRUE(core::load_options().empty());
    EXPECT_EQ(*core::options(), all_changed());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path().parent_path()))
        names.insert(entry.path().filename().string());
    // The settings file's own leftovers are for the settings loader.
    EXPECT_EQ(names, (std::set<std::string>{"options.json", ".settings.json.tmp-4242-0"}));
}

TEST(OptionsFitted, NumbersOutsideTheirRangeAndKeysWithoutANameGoBackToTheirDefaults) {
    Options o;
    o.push_to_talk_release_delay = 2.01;
    o.key_press_time = std::numeric_limits<double>::infinity();
    o.push_to_talk_key = "F13";
    o.window_profiles = {{"", "A"}, {"b", ""}, {"c", "C"}};
    Options expected;
    expected.push_to_talk_key = "f13";
    expected.window_profiles = {{"c", "C"}};
    EXPECT_EQ(core::fitted(o), expected);
    o.push_to_talk_key = "nokey";
    o.key_press_time = 0.009;
    expected.push_to_talk_key = "";
    EXPECT_EQ(core::fitted(o), expected);
}

TEST(OptionsFitted, EveryMouseButtonAndEveryKeyOfTheTableCanBeThePushToTalkKey) {
    for (const char* button :
         {"mouseleft", "mouseright", "mousemiddle", "mouse4", "mouse5", "mouse1"})
        EXPECT_TRUE(core::is_push_to_talk_key(button)) << button;
    for (const char* key : {"f13", "capslock", "a", "shiftright", "num0", "rshift"})
        EXPECT_TRUE(core::is_push_to_talk_key(key)) << key;
    for (const char* key : {"", "mouse6", "wheelup", "wheeldown", "F13", "ctrl+a"})
        EXPECT_FALSE(core::is_push_to_talk_key(key)) << key;
}

}  // namespace
