/*
 * Tests how six settings values are written to a JSON file and read back, with the file in a
 * temporary folder made for each test. A typical test puts values into the global `core` state,
 * calls save or load, then compares three things: the state, the exact file bytes and the captured
 * log lines. The state is shared by the whole process, so the fixture resets it before and after
 * each test, and tests that loop over cases set it again for each case. Loading is checked member
 * by member: a value that fails its test leaves the current one in place, while a file that cannot
 * be parsed changes nothing. Saving is checked to be all or nothing, with no temporary file left
 * over.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <csignal>
#endif

#include "core/log.h"
#include "core/state.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

#ifdef _WIN32
// The saved file uses the platform's line ends, so expected texts are joined with this string
// instead of a fixed "\n".
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

// The six persisted values.
struct Values {
    // An empty optional stands for no microphone index and is written as null. 0 and -1 are
    // ordinary values here, so neither can serve as the "none" mark.
    std::optional<int> mic;
    int buffer;
    double debounce;
    std::string profile;
    std::string tos;
    std::int64_t postponed;
    // Compares the doubles exactly, without tolerance. A debounce of 0.1 + 0.2 therefore has to
    // come back as 0.30000000000000004; 0.3 would fail.
    bool operator==(const Values&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Values. The stream's default precision is six digits: 0.1 + 0.2 prints as 0.3, and two debounce
// values that differ only further down look alike in a failure message.
void PrintTo(const Values& v, std::ostream* os) {
    *os << "{mic=" << (v.mic ? std::to_string(*v.mic) : "none") << ", buffer=" << v.buffer
        << ", debounce=" << v.debounce << ", profile=\"" << v.profile << "\", tos=\"" << v.tos
        << "\", postponed=" << v.postponed << "}";
}

// Must agree with what core::reset_state() sets, since the first-run test compares the state after
// a reset with it.
const Values kDefaults{std::nullopt, 4096, 1.0, "NO PROFILE", "0.0", 0};
// Distinct from every default, so that a skipped member is visible after a load.
const Values kBefore{7, 512, 3.5, "Before", "9.9", 42};

// The initialisers are positional, so their order has to follow the members of Values. The six
// reads are separate, which gives a consistent picture only while no other thread changes the
// state.
Values current() {
    return {core::MIC_INDEX.load(),           core::frames_per_buffer.load(),
            core::DEBOUNCE_TIME.load(),       core::ACTIVE_PROFILE_NAME.get(),
            core::TOS_ACCEPTED_VERSION.get(), core::UPDATE_POSTPONED.load()};
}

// Sets the state directly, without going through a file, so that a test can choose what a load
// finds or a save writes. A member added to Values has to be added here and in current() too.
void apply(const Values& v) {
    core::MIC_INDEX = v.mic;
    core::frames_per_buffer = v.buffer;
    core::DEBOUNCE_TIME = v.debounce;
    core::ACTIVE_PROFILE_NAME.store(v.profile);
    core::TOS_ACCEPTED_VERSION.store(v.tos);
    core::UPDATE_POSTPONED = v.postponed;
}

// Puts the break between parts and none after the last: {"a", "b"} becomes "a" NL "b". Expected
// file texts built with it thus also state that the file ends at the closing brace.
std::string lines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += NL;
        out += parts[i];
    }
    return out;
}

// Lists the direct entries, folders and dot files included, so a leftover temporary file shows up.
// The set makes the result independent of the order in which the directory is read. A missing
// folder makes the iterator throw, which fails the test.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class SettingsFile : public ::testing::Test {
  protected:
    // The order matters: config_dir() reads core::paths(), so the paths have to be set before the
    // folder is made. The capture starts last and so holds nothing logged during the set-up.
    void SetUp() override {
        core::reset_state();
        core::set_paths(core::make_paths(dir_.path()));
        fs::create_directories(config_dir());
        log_.emplace();
    }
    // Ends the capture before the reset, so it covers the test body alone. The temporary folder is
    // a member and outlives this call.
    void TearDown() override {
        log_.reset();
        core::reset_state();
    }

    // Asks core::paths() at each call, so these three helpers give the test's own folder only once
    // SetUp has set the paths.
    static fs::path settings_path() { return core::paths().SETTINGS_FILE_PATH; }
    static fs::path config_dir() { return settings_path().parent_path(); }
    static std::string shown_path() { return settings_path().string(); }

    // Empties the capture as it reads it. Each check then sees just the messages since the
    // previous one, which the tests that loop over cases or do several saves and loads depend on.
    std::vector<std::string> take_log() {
        auto out = log_->lines();
        log_->clear();
        return out;
    }

    // Only the start of the message is fixed; the error description that follows it is left open
    // and checked merely for being there.
    std::string save_warning_prefix() const {
        return "Warning: Could not save settings to " + shown_path() + ": ";
    }
    // Complete text of the warning for the two reasons tested with it, a missing file and invalid
    // JSON. Other load failures use a different wording and go through
    // expect_single_warning_with_prefix.
    std::string load_warning(const char* reason) const {
        return "Warning: Could not load settings from " + shown_path() + " (Reason: " + reason +
               "). Using defaults.";
    }

    TempDir dir_;
    // Optional so that the capture can begin at the end of SetUp and end at the start of TearDown,
    // instead of lasting as long as the fixture object.
    std::optional<testing_support::LogCapture> log_;
};

// Checks a message whose middle part varies. A failed ASSERT here leaves only this function, and
// the calling test goes on, so a caller that indexes the log afterwards has to check that it is
// not empty.
void expect_single_warning_with_prefix(const std::vector<std::string>& log,
                                       const std::string& prefix, const std::string& suffix) {
    ASSERT_EQ(log.size(), 1u);
    const std::string& line = log[0];
    // With start position 0, rfind can match only at index 0, which makes this a "starts with"
    // test.
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // Strictly longer than prefix and suffix together means at least one character of description
    // between them. With an empty suffix the next check holds for any line, and this one still
    // demands a description.
    EXPECT_GT(line.size(), prefix.size() + suffix.size()) << "no error description: " << line;
    EXPECT_TRUE(line.ends_with(suffix)) << line;
}

// A save killed between creating its temporary file and the rename leaves that file behind; the
// next start (load_settings) removes it, and only files of that name pattern.
TEST_F(SettingsFile, LoadRemovesTemporaryFilesThatAKilledSaveLeft) {
    // The names each miss the pattern `.settings.json.tmp-<number>-<number>` in one way: no
    // numbers, second or first number missing, a letter inside a number, no leading dot, another
    // file's name, or extra text at the end. A looser match would delete one of them.
    const std::set<std::string> kept = {
        "settings.json",           "profiles.ini",           ".settings.json.tmp-",
        ".settings.json.tmp-12-",  ".settings.json.tmp--3",  ".settings.json.tmp-1x-2",
        "settings.json.tmp-12-3",  ".profiles.ini.tmp-12-3", ".settings.json.tmp-12-3.bak",
        ".settings.json.tmp-12-3x"};
    for (const std::string& name : kept)
        write_file(config_dir() / name, "x");
    // One file with cut-off JSON and one empty file: removal goes by the name, whatever the
    // content.
    write_file(config_dir() / ".settings.json.tmp-4242-0", "{\"mic_index\": ");
    write_file(config_dir() / ".settings.json.tmp-7-15", "");
    fs::create_directory(config_dir() / ".settings.json.tmp-8-1");  // not a file: kept

    // settings.json holds just "x" here, which is not valid JSON, so the clean-up has to happen
    // even when the load itself fails.
    core::load_settings();

    std::set<std::string> expected = kept;
    expected.insert(".settings.json.tmp-8-1");
    EXPECT_EQ(entries(config_dir()), expected);
}

TEST_F(SettingsFile, FirstRunKeepsDefaultsAndTheFirstSaveCreatesTheFile) {
    ASSERT_FALSE(fs::exists(settings_path()));
    core::load_settings();
    // A missing file is reported with a single warning and is no obstacle to the save that
    // follows.
    EXPECT_EQ(take_log(), std::vector<std::string>{load_warning("FileNotFoundError")});
    EXPECT_EQ(current(), kDefaults);

    core::save_settings();
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(read_file(settings_path()), lines({
                                              "{",
                                              "    \"mic_index\": null,",
                                              "    \"buffer_size\": 4096,",
                                              "    \"debounce_time\": 1.0,",
                                              "    \"active_profile\": \"NO PROFILE\",",
                                              "    \"tos_accepted_version\": \"0.0\",",
                                              "    \"update_postponed\": 0",
                                              "}",
                                          }));
    // A lone settings.json shows that the save left no temporary file beside it.
    EXPECT_EQ(entries(config_dir()), std::set<std::string>{"settings.json"});
}

TEST_F(SettingsFile, WritesTheExactPureAsciiForm) {
    // The sum needs all 17 digits to read back as the same double. The name covers two-, three-
    // and four-byte UTF-8. The last character, U+1F600, lies above U+FFFF and is written as a
    // surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten
    // de00.
    apply({3, 8192, 0.1 + 0.2, "Jeu \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80", "1.0.4", 1718000000});
    core::save_settings();
    EXPECT_TRUE(take_log().empty());
    const std::string text = read_file(settings_path());
    EXPECT_EQ(text, lines({
                        "{",
                        "    \"mic_index\": 3,",
                        "    \"buffer_size\": 8192,",
                        "    \"debounce_time\": 0.30000000000000004,",
                        "    \"active_profile\": \"Jeu \\u00e9\\u20ac \\ud83d\\ude00\",",
                        "    \"tos_accepted_version\": \"1.0.4\",",
                        "    \"update_postponed\": 1718000000",
                        "}",
                    }));
    // Ties settings_file_text() to the literal text above, line ends included. Later tests use
    // that function as the expected file content and rest on this check.
    EXPECT_EQ(text, core::settings_file_text());
    // Where char is signed, a byte such as 0xC3 is negative and would pass a plain comparison with
    // 0x80; hence the cast.
    for (char c : text)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
}

TEST_F(SettingsFile, EscapesStringsAndReplacesBytesThatAreNotUtf8) {
    struct Case {
        std::string name;
        std::string written;  // as it stands in the file, quotes included
        std::string read_back;
    };
    // U+FFFD, the replacement character, as UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // Every byte that is not part of valid UTF-8 gets its own replacement: the cut-off E2 82 gives
    // two, the encoded surrogate ED A0 80 three. A lead byte does not swallow what follows, so the
    // "(" after C3 survives. Such names do not read back as they were stored, which is why the
    // expected result is a field of its own.
    const Case cases[] = {
        {"quote \" back\\slash / end", R"("quote \" back\\slash / end")",
         "quote \" back\\slash / end"},
        {"\t\n\r\b\f\x01\x1f\x7f", R"("\t\n\r\b\f\u0001\u001f\u007f")", "\t\n\r\b\f\x01\x1f\x7f"},
        {"\xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", R"("\u0080 \uffff \udbff\udfff")",
         "\xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
        // Stray byte, lead byte without its continuation, cut-off sequence at the end.
        {"Bad\xFF\xC3(name\xE2\x82", R"("Bad\ufffd\ufffd(name\ufffd\ufffd")",
         "Bad" + fffd + fffd + "(name" + fffd + fffd},
        // Overlong form and an encoded surrogate are not UTF-8 either.
        {"\xC0\xAF|\xED\xA0\x80", R"("\ufffd\ufffd|\ufffd\ufffd\ufffd")",
         fffd + fffd + "|" + fffd + fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        core::reset_state();
        core::ACTIVE_PROFILE_NAME.store(c.name);
        core::save_settings();
        const std::string text = read_file(settings_path());
        // The line breaks and the comma are part of the search, so the whole member line has to
        // match and not just a piece of it.
        EXPECT_NE(text.find(NL + "    \"active_profile\": " + c.written + "," + NL),
                  std::string::npos)
            << text;
        // Clears the name from memory; what is compared below can then only come from the file.
        core::reset_state();
        core::load_settings();
        EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), c.read_back);
    }
}

TEST_F(SettingsFile, SavedValuesReadBackUnchanged) {
    struct Case {
        Values values;
        // The log rounds to one decimal while the file keeps full precision: 2.75 is logged as 2.8
        // and 1e-05 as 0.0, yet both read back exactly.
        const char* debounce_shown;
    };
    // Includes the limits of int and int64, a negative index, a buffer size of 100000 and strings
    // that need escaping, since saving and loading must not narrow or clamp them.
    const Case cases[] = {
        {kDefaults, "1.0"},
        {{0, 512, 0.0, "Jeu \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80", "1.0.4", 1718000000}, "0.0"},
        {{12, 2048, 0.1 + 0.2, "\xC3\x9Cn\xC3\xAF \xE2\x98\x83 \xF0\x9D\x84\x9E", "2.0",
          std::numeric_limits<std::int64_t>::max()},
         "0.3"},
        {{-1, 100000, 2.75, "with \"quotes\" and a \\ back\\slash", "0.0", -5}, "2.8"},
        {{INT_MAX, INT_MIN, 1e-05, " ", "x", std::numeric_limits<std::int64_t>::min()}, "0.0"},
        {{std::nullopt, 4096, 1e16, "NO PROFILE", "0.0", 1}, "10000000000000000.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        core::reset_state();
        apply(c.values);
        core::save_settings();
        ASSERT_TRUE(take_log().empty());

        // Also matters for null and for a postponed value of 0, which a load does not take over:
        // they come out right because the reset has already set the same values.
        core::reset_state();
        core::load_settings();
        EXPECT_EQ(current(), c.values);
        std::vector<std::string> expected;
        // A null microphone index produces no log line. The last two members, tos and postponed,
        // are loaded silently in any case.
        if (c.values.mic) {
            expected.push_back("Settings loaded: Microphone Index = " +
                               std::to_string(*c.values.mic));
        }
        expected.push_back("Settings loaded: Buffer Size = " + std::to_string(c.values.buffer));
        expected.push_back(std::string("Settings loaded: Debounce Time = ") + c.debounce_shown +
                           "s");
        expected.push_back("Settings loaded: Active Profile = " + c.values.profile);
        EXPECT_EQ(take_log(), expected);
    }
}

TEST_F(SettingsFile, TakesOnlyMembersThatPassTheirTest) {
    // `change` describes the effect on kBefore instead of a full result, so each row names only
    // what the load is expected to alter and the rest is checked to be untouched.
    struct Case {
        std::string name;
        std::string json;
        std::function<void(Values&)> change;  // applied to kBefore
        std::vector<std::string> log;
    };
    // For rows whose member is refused: the value in memory stays and nothing is logged.
    const auto same = [](Values&) {};
    // Each member is judged on its own. The integer members need an integer literal in range: 2.0,
    // 2e3, true and 2147483648 (INT_MAX + 1) are refused. The debounce time also takes integers,
    // but nothing that is not finite as a double, so 1e400 is refused while 1e-400 becomes 0. Zero
    // counts for the microphone and the debounce time but not for update_postponed, and empty
    // strings are refused. Of a repeated key the last one wins.
    const Case cases[] = {
        {"mic_index null", R"({"mic_index": null})", same, {}},
        {"mic_index as text", R"({"mic_index": "2"})", same, {}},
        {"mic_index missing",
         R"({"buffer_size": 1024})",
         [](Values& v) { v.buffer = 1024; },
         {"Settings loaded: Buffer Size = 1024"}},
        {"mic_index 0 is device 0",
         R"({"mic_index": 0})",
         [](Values& v) { v.mic = 0; },
         {"Settings loaded: Microphone Index = 0"}},
        {"mic_index negative",
         R"({"mic_index": -1})",
         [](Values& v) { v.mic = -1; },
         {"Settings loaded: Microphone Index = -1"}},
        {"mic_index boolean", R"({"mic_index": true})", same, {}},
        {"mic_index with a point", R"({"mic_index": 2.0})", same, {}},
        {"mic_index beyond int", R"({"mic_index": 2147483648})", same, {}},
        {"mic_index long literal", R"({"mic_index": 1000000000000000000000000000000})", same, {}},
        {"buffer_size with a point", R"({"buffer_size": 2048.0})", same, {}},
        {"buffer_size with an exponent", R"({"buffer_size": 2e3})", same, {}},
        {"buffer_size outside the menu",
         R"({"buffer_size": 1000})",
         [](Values& v) { v.buffer = 1000; },
         {"Settings loaded: Buffer Size = 1000"}},
        {"debounce_time integer",
         R"({"debounce_time": 2})",
         [](Values& v) { v.debounce = 2.0; },
         {"Settings loaded: Debounce Time = 2.0s"}},
        {"debounce_time zero",
         R"({"debounce_time": 0})",
         [](Values& v) { v.debounce = 0.0; },
         {"Settings loaded: Debounce Time = 0.0s"}},
        {"debounce_time tie",
         R"({"debounce_time": 0.25})",
         [](Values& v) { v.debounce = 0.25; },
         {"Settings loaded: Debounce Time = 0.2s"}},
        {"debounce_time exponent",
         R"({"debounce_time": 5E-1})",
         [](Values& v) { v.debounce = 0.5; },
         {"Settings loaded: Debounce Time = 0.5s"}},
        {"debounce_time long integer",
         R"({"debounce_time": 1000000000000000000000000000000})",
         [](Values& v) { v.debounce = 1e30; },
         {"Settings loaded: Debounce Time = 1000000000000000019884624838656.0s"}},
        {"debounce_time as text", R"({"debounce_time": "1.5"})", same, {}},
        {"debounce_time boolean", R"({"debounce_time": false})", same, {}},
        {"debounce_time NaN, rest taken",
         R"({"debounce_time": NaN, "buffer_size": 1024})",
         [](Values& v) { v.buffer = 1024; },
         {"Settings loaded: Buffer Size = 1024"}},
        {"debounce_time Infinity", R"({"debounce_time": Infinity})", same, {}},
        {"debounce_time -Infinity", R"({"debounce_time": -Infinity})", same, {}},
        {"debounce_time beyond double", R"({"debounce_time": 1e400})", same, {}},
        {"debounce_time below double",
         R"({"debounce_time": 1e-400})",
         [](Values& v) { v.debounce = 0.0; },
         {"Settings loaded: Debounce Time = 0.0s"}},
        {"active_profile empty", R"({"active_profile": ""})", same, {}},
        {"active_profile number", R"({"active_profile": 5})", same, {}},
        {"active_profile escaped",
         R"({"active_profile": "Jeu \u00E9 \ud83d\ude00"})",
         [](Values& v) { v.profile = "Jeu \xC3\xA9 \xF0\x9F\x98\x80"; },
         {"Settings loaded: Active Profile = Jeu \xC3\xA9 \xF0\x9F\x98\x80"}},
        {"active_profile raw UTF-8",
         "{\"active_profile\": \"Jeu \xC3\xA9\"}",
         [](Values& v) { v.profile = "Jeu \xC3\xA9"; },
         {"Settings loaded: Active Profile = Jeu \xC3\xA9"}},
        {"active_profile lone surrogate",
         R"({"active_profile": "a\ud800b"})",
         [](Values& v) {
             // The literal is split because "b" is a hex digit: written in one piece, \xBD would
             // run on into it and form a different escape.
             v.profile =
                 "a\xEF\xBF\xBD"
                 "b";
         },
         {"Settings loaded: Active Profile = a\xEF\xBF\xBD"
          "b"}},
        {"tos_accepted_version empty", R"({"tos_accepted_version": ""})", same, {}},
        {"tos_accepted_version number", R"({"tos_accepted_version": 1.0})", same, {}},
        {"tos_accepted_version",
         R"({"tos_accepted_version": "1.0.4"})",
         [](Values& v) { v.tos = "1.0.4"; },
         {}},
        {"update_postponed zero", R"({"update_postponed": 0})", same, {}},
        {"update_postponed",
         R"({"update_postponed": 1718000000})",
         [](Values& v) { v.postponed = 1718000000; },
         {}},
        {"update_postponed negative",
         R"({"update_postponed": -5})",
         [](Values& v) { v.postponed = -5; },
         {}},
        {"update_postponed with a point", R"({"update_postponed": 1718000000.0})", same, {}},
        {"update_postponed beyond int64", R"({"update_postponed": 9223372036854775808})", same, {}},
        {"update_postponed boolean", R"({"update_postponed": true})", same, {}},
        {"key given twice",
         R"({"buffer_size": 1, "buffer_size": 2})",
         [](Values& v) { v.buffer = 2; },
         {"Settings loaded: Buffer Size = 2"}},
        {"unknown and nested members",
         R"({"extra": {"a": [1, {"b": null}, []], "c": {}}, "mic_index": 4})",
         [](Values& v) { v.mic = 4; },
         {"Settings loaded: Microphone Index = 4"}},
        {"all six, CR LF line ends",
         "{\r\n    \"mic_index\": 1,\r\n    \"buffer_size\": 256,\r\n    \"debounce_time\": 0.5,"
         "\r\n    \"active_profile\": \"Game\",\r\n    \"tos_accepted_version\": \"1.0.4\",\r\n"
         "    \"update_postponed\": 99\r\n}",
         [](Values& v) { v = {1, 256, 0.5, "Game", "1.0.4", 99}; },
         {"Settings loaded: Microphone Index = 1", "Settings loaded: Buffer Size = 256",
          "Settings loaded: Debounce Time = 0.5s", "Settings loaded: Active Profile = Game"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings_path(), c.json);
        // None of these values is a default, so a refused member that was reset instead of kept
        // would show.
        apply(kBefore);
        core::load_settings();
        Values expected = kBefore;
        c.change(expected);
        EXPECT_EQ(current(), expected);
        EXPECT_EQ(take_log(), c.log);
    }
}

TEST_F(SettingsFile, InvalidJsonKeepsEveryValue) {
    // Several texts hold a valid mic_index before the error, so nothing may be assigned until the
    // whole text has been parsed. "tab\there" is an ordinary literal and puts a raw tab byte into
    // the JSON string, while \x41 stands in a raw literal and reaches the parser as an unknown
    // escape. A byte order mark and a second document after the first are errors too.
    const std::string cases[] = {
        "",
        "   \n",
        "{",
        R"({"mic_index": 1,})",
        R"({'mic_index': 1})",
        R"({"mic_index": 1} x)",
        R"({"mic_index": 1 "buffer_size": 2})",
        R"({"mic_index": 01})",
        R"({"mic_index": 1.})",
        R"({"mic_index": -})",
        R"({"mic_index": nan})",
        R"({"mic_index": 1e})",
        "{\"active_profile\": \"tab\there\"}",
        R"({"active_profile": "\x41"})",
        R"({"active_profile": "\u12"})",
        R"({"active_profile": "open)",
        "\xEF\xBB\xBF{}",
        "[1, 2,]",
        "{} {}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(settings_path(), text);
        apply(kBefore);
        core::load_settings();
        // A failed load assigns nothing. The values in force are the defaults only if nothing has
        // changed them before, as on a first start.
        EXPECT_EQ(current(), kBefore);
        EXPECT_EQ(take_log(), std::vector<std::string>{load_warning("JSONDecodeError")});
    }
}

TEST_F(SettingsFile, OtherFailuresAreReportedAsUnexpected) {
    struct Case {
        std::string name;
        std::string text;
        std::string detail;  // part of the error description
    };
    // The first four are valid JSON whose top level is not an object. In the fifth, E9 announces
    // continuation bytes that never come. The last opens 100000 arrays: the parser has to stop at
    // a depth limit, with its own error, before it gets to the missing brackets.
    const Case cases[] = {
        {"top level array", R"([{"mic_index": 1}])", "array"},
        {"top level number", "5", "number"},
        {"top level string", R"("mic_index")", "string"},
        {"top level null", "null", "null"},
        {"not UTF-8", "{\"active_profile\": \"caf\xE9\"}", "0xe9"},
        {"nested too deeply", std::string(100000, '['), "deep"},
    };
    const std::string prefix = "Warning: An unexpected error occurred while loading settings: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings_path(), c.text);
        apply(kBefore);
        core::load_settings();
        EXPECT_EQ(current(), kBefore);
        auto log = take_log();
        expect_single_warning_with_prefix(log, prefix, ". Using defaults.");
        // The helper's ASSERT does not end this test, so log[0] needs its own guard.
        if (!log.empty()) {
            EXPECT_NE(log[0].find(c.detail), std::string::npos) << log[0];
        }
    }
}

TEST_F(SettingsFile, SettingsPathThatIsAFolder) {
    fs::create_directories(settings_path());
    // A file inside the folder shows whether the failed save touched it: the content is checked
    // again at the end.
    write_file(settings_path() / "keep.txt", "keep");
    apply(kBefore);

    core::load_settings();
    EXPECT_EQ(current(), kBefore);
    expect_single_warning_with_prefix(
        take_log(),
        "Warning: An unexpected error occurred while loading settings: ", ". Using defaults.");

    core::save_settings();
    expect_single_warning_with_prefix(take_log(), save_warning_prefix(), "");
    EXPECT_EQ(current(), kBefore);
    ASSERT_TRUE(fs::is_directory(settings_path()));
    EXPECT_EQ(read_file(settings_path() / "keep.txt"), "keep");
    // The save failed at a folder in the place of its target and still had to clear away any
    // temporary file it had made.
    EXPECT_EQ(entries(config_dir()), std::set<std::string>{"settings.json"});
}

TEST_F(SettingsFile, SaveIntoAMissingFolderCreatesNothing) {
    // Saving does not create the configuration folder. It reports the failure and leaves the
    // folder missing.
    fs::remove_all(config_dir());
    core::save_settings();
    expect_single_warning_with_prefix(take_log(), save_warning_prefix(), "");
    EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(SettingsFile, SaveReplacesTheWholeOldContent) {
    // Far longer than the new text, so writing over the start without cutting off the rest would
    // leave x's at the end.
    write_file(settings_path(), std::string(10000, 'x'));
    apply({5, 1024, 0.5, "Game", "1.0.4", 17});
    core::save_settings();
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(read_file(settings_path()), core::settings_file_text());
    EXPECT_EQ(entries(config_dir()), std::set<std::string>{"settings.json"});
}

#ifndef _WIN32
TEST_F(SettingsFile, SaveKeepsThePermissionsOfTheOldFile) {
    write_file(settings_path(), "{}");
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    // Narrower than the usual mode of a new file. A replacement that did not take over the old
    // file's permissions would typically become readable by others.
    fs::permissions(settings_path(), owner_only);
    core::save_settings();
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(fs::status(settings_path()).permissions() & fs::perms::mask, owner_only);
    EXPECT_EQ(read_file(settings_path()), core::settings_file_text());
}

TEST_F(SettingsFile, SaveThroughASymbolicLinkReplacesItsTarget) {
    // The target lies in another folder than the link, so the test can tell writing through the
    // link from putting a new file in its place.
    const fs::path real = dir_.path() / "elsewhere" / "real.json";
    write_file(real, "{}");
    fs::create_symlink(real, settings_path());
    apply({2, 1024, 0.5, "Linked", "1.0.4", 3});
    core::save_settings();
    EXPECT_TRUE(take_log().empty());
    // Renaming a new file onto the link itself would turn it into a regular file and leave the
    // target with its old "{}".
    EXPECT_TRUE(fs::is_symlink(settings_path()));
    EXPECT_EQ(read_file(real), core::settings_file_text());
    EXPECT_EQ(entries(real.parent_path()), std::set<std::string>{"real.json"});
}
#endif

#ifdef __linux__
// A write that fails part-way (here: the file-size limit, as with a full disk) must leave the old
// file exactly as it was and no temporary file behind.
TEST_F(SettingsFile, FailedWriteLeavesTheOldFileUntouched) {
    const std::string old_content = "{\"mic_index\": 9}";
    write_file(settings_path(), old_content);
    apply({5, 1024, 0.5, "A profile name long enough to pass the limit", "1.0.4", 17});
    // The failure depends on the new text being larger than the 64-byte limit set below; otherwise
    // the save would simply succeed.
    ASSERT_GT(core::settings_file_text().size(), 64u);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // save can handle.
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Lowers only the soft limit. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    limited.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    core::save_settings();
    // The limit applies to every file the process writes, so it is lifted before any check can
    // fail and report. The signal handler goes back after it, when the limit can no longer trigger
    // the signal.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    expect_single_warning_with_prefix(take_log(), save_warning_prefix(), "");
    // The old text is 16 bytes long and the write failed at 64, so any byte written in place would
    // show here.
    EXPECT_EQ(read_file(settings_path()), old_content);
    EXPECT_EQ(entries(config_dir()), std::set<std::string>{"settings.json"});

    // The next save succeeds and replaces the file whole.
    core::save_settings();
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(read_file(settings_path()), core::settings_file_text());
}
#endif

}  // namespace
