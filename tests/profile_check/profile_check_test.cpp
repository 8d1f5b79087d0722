/*
 * Feeds crafted profiles files to the profile check and compares the report's lines with exact
 * texts. ProfileCheck stands a word set in for the speech model and a small table in for the
 * phoneme source, so those results do not depend on what is installed. Tables of cases cover
 * findings in entries, window rules and the edit distance helpers. The last part runs commands
 * through the real macro executor with a recording keyboard and requires the check to warn about
 * exactly those the executor logs as failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/services.h"
#include "core/state.h"
#include "macro/executor.h"
#include "macro/parse.h"
#include "profile_check/phonetics.h"
#include "profile_check/profile_check.h"
#include "profiles/profiles_file.h"
#include "tests/macro/command_cases.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace {

using Lines = std::vector<std::string>;
using testing_support::TempDir;
using testing_support::write_file;

// The words the table's speech model knows.
const std::set<std::string> kModelWords = {"jump",   "go",    "left",   "fire",  "map",
                                           "scan",   "right", "write",  "boost", "save",
                                           "cancel", "hire",  "reload", "look",  "back"};

// Phonemes for the table: "right" and "write" are said alike, "fire" and "hire" one sound apart,
// everything else by its letters.
std::optional<std::string> table_phonemes(const std::string& keyword) {
    // The table lists single words. 'go right' and 'go write' are not in it and as plain spellings
    // lie several edits apart, so the case that expects them to sound alike relies on the check
    // asking word by word.
    static const std::map<std::string, std::string> said = {
        {"right", "raIt"}, {"write", "raIt"}, {"fire", "faI@"}, {"hire", "haI@"}};
    auto it = said.find(keyword);
    // An unlisted word is its own pronunciation, so the table has an answer for whatever it is
    // asked and does not return an empty optional.
    return it == said.end() ? keyword : it->second;
}

// A profiles file and an addons folder of its own, checked.
class ProfileCheck {
  public:
    // Both addons are there for any file a test checks. The script notify.sh is not created, yet
    // CleanFile uses the addon and expects no finding: the check goes by the description in
    // init.ini, not by the presence of the target.
    ProfileCheck() {
        // An addon that can run, and one whose description lacks run_cmd.
        write_file(dir_ / "addons" / "notify" / "init.ini",
                   "[DEFAULT]\nrun_cmd = sh\nrun_target = notify.sh\n");
        write_file(dir_ / "addons" / "broken" / "init.ini", "[DEFAULT]\nrun_target = x.sh\n");
    }

    // Writes the text to disk and reads it back with the real reader, so the line numbers in the
    // report are those of the given text. A second call on the same object overwrites the file but
    // keeps the addons folder.
    profile_check::CheckReport check(const std::string& file_text, bool with_sounds = true,
                                     const std::vector<core::WindowProfileRule>& rules = {}) {
        write_file(dir_ / "profiles.ini", file_text);
        std::string reason;
        const profiles::ProfilesRead read = profiles::read_profiles(dir_ / "profiles.ini", reason);
        // Guards the tests that expect no findings: a slip in a crafted text that leaves no
        // profile could otherwise look like a file with nothing wrong. The reader's reason is
        // shown on failure.
        EXPECT_FALSE(read.profiles.empty()) << reason;
        profile_check::CheckOptions options;
        options.addons_dir = dir_ / "addons";
        // The match is exact, including letter case, so a keyword in a new test case needs its
        // words in kModelWords unless the unknown word is the finding wanted.
        options.knows_word = [](const std::string& word) { return kModelWords.count(word) != 0; };
        // Left unset, phonemes is empty, which is how the check learns that no sound comparison
        // can be made.
        if (with_sounds)
            options.phonemes = table_phonemes;
        // The rules are handed over directly; no options.json is read on this path.
        options.window_rules = rules;
        return profile_check::check_profiles(read, options);
    }

    // Gives the folder in the form in which the messages print it, to fill the {ADDONS} marker in
    // expected lines.
    std::string addons() const { return (dir_ / "addons").string(); }

  private:
    TempDir dir_;
};

// The name becomes part of the gtest test name, so it may hold letters, digits and underscores but
// no spaces, and must differ from the others in the table.
struct FileCase {
    std::string name;
    std::string file;
    Lines lines;  // every line the check gives, in order
};

// gtest finds this function by the argument's type and uses it in failure messages; without it the
// struct would be dumped as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class CraftedFiles : public ::testing::TestWithParam<FileCase> {};

// The table is built before any temporary folder exists, so paths in expected lines are written as
// {ADDONS} and filled in here, once the ProfileCheck object has made its folder.
TEST_P(CraftedFiles, GiveExactlyTheseLines) {
    const FileCase& c = GetParam();
    ProfileCheck check;
    std::string expected_text;
    Lines expected;
    for (const std::string& line : c.lines) {
        std::string with_folder = line;
        const std::string marker = "{ADDONS}";
        // One replacement per line is enough, since no expected line holds the marker twice.
        if (auto at = with_folder.find(marker); at != std::string::npos)
            with_folder.replace(at, marker.size(), check.addons());
        expected.push_back(with_folder);
    }
    // The whole list is compared, so order and the closing summary count too. An empty expected
    // list means no output at all, not even a summary.
    EXPECT_EQ(check.check(c.file).lines(), expected);
}

const std::string kHeader = "[Space Trader]\n";

// Suggestions depend on nearness: 'mouse6' is one letter from both 'mouse4' and 'mouse5' and gets
// the first, while 'jetpack' is near nothing and gets the advice to type it as text. Sounds are
// judged by the words that differ: "raIt" equals "raIt" and is reported, but "faI@" and "haI@"
// differ in one sound of four and pass, also behind a shared 'reload'. Keywords that shadow each
// other within one section are to be reordered; across [General] and a profile, one is to be
// renamed. A fault in a shared section is told once, however many profiles take it in.
INSTANTIATE_TEST_SUITE_P(
    Findings, CraftedFiles,
    ::testing::Values(
        FileCase{"CleanFile",
                 "[General]\ncancel = <cancel>\n[Space Trader]\njump = space\n"
                 "boost = hold:1.5:shift+w\nscan = e, wait:0.3, e\nfire = repeat:3:0.15:0:(f)\n"
                 "map = m<||>addon:notify:(saved)\nlook back = type:Hi\\, there\n",
                 {}},
        FileCase{"UnknownKeyName",
                 kHeader + "jump = spcae\n",
                 {"⚠️ [Space Trader] line 2, 'jump': 'spcae' is not a key name (did you mean "
                  "'space'?)",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{"MouseButtonsAndTheWheelAreKeyNames",
                 kHeader + "jump = mouseleft\nfire = ctrl+mouseright, mouse4, mouse5\n"
                           "boost = hold:2:mousemiddle+shift\nscan = wheelup, wheeldown, mouse1\n",
                 {}},
        FileCase{
            "MisspelledMouseNames",
            kHeader + "jump = mousleft\nfire = ctrl+wheelpu\nscan = mouse6\n",
            {"⚠️ [Space Trader] line 2, 'jump': 'mousleft' is not a key name (did you mean "
             "'mouseleft'?)",
             "⚠️ [Space Trader] line 3, 'fire': 'wheelpu' is not a key name (did you mean "
             "'wheelup'?)",
             "⚠️ [Space Trader] line 4, 'scan': 'mouse6' is not a key name (did you mean "
             "'mouse4'?)",
             "Profile check: 3 warnings in 1 profile"}},
        FileCase{
            "UnknownKeyNameWithNothingNear",
            kHeader + "\njump = jetpack\n",
            {"⚠️ [Space Trader] line 3, 'jump': 'jetpack' is not a key name (to type it as "
             "text, write type:jetpack)",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{"UnknownKeyInAChordInABranchOfANestedRepeat",
                 kHeader + "fire = f, repeat:2:0:0:(a, repeat:2:0:0:(b<||>ctrl+spcae))\n",
                 {"⚠️ [Space Trader] line 2, 'fire': 'spcae' is not a key name (did you mean "
                  "'space'?)",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "EmptyStep",
            kHeader + "scan = e,,r\n",
            {"⚠️ [Space Trader] line 2, 'scan': an empty step or key name: remove the extra "
             "',' or '+'",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{"MalformedHold",
                 kHeader + "boost = hold:abc:w\n",
                 {"⚠️ [Space Trader] line 2, 'boost': 'hold:abc:w' fails: Error: Invalid hold: "
                  "function values. ('abc' is not a number) (write hold:SECONDS:KEY+KEY)",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{"MalformedWait",
                 kHeader + "scan = e, wait:soon\n",
                 {"⚠️ [Space Trader] line 2, 'scan': 'wait:soon' fails: Error: Invalid wait "
                  "duration 'soon'. Must be a number. ('soon' is not a number) (write "
                  "wait:SECONDS)",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{"NegativeWaitInARepeat",
                 kHeader + "fire = repeat:3:0:0:(f, wait:-1)\n",
                 {"⚠️ [Space Trader] line 2, 'fire': 'repeat:3:0:0:(f, wait:-1)' fails: Error: "
                  "Invalid repeat: function values. Check syntax. sleep length must be "
                  "non-negative (write repeat:COUNT:DELAY:LAST DELAY:(STEPS))",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "RepeatCountNotWhole",
            kHeader + "fire = repeat:2.5:0:0:(f)\n",
            {"⚠️ [Space Trader] line 2, 'fire': 'repeat:2.5:0:0:(f)' fails: Error: Invalid "
             "repeat: function values. Check syntax. '2.5' is not a whole number (write "
             "repeat:COUNT:DELAY:LAST DELAY:(STEPS))",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "UnpairedParentheses",
            kHeader + "fire = repeat:2:0:0:(a, b\n",
            {"⚠️ [Space Trader] line 2, 'fire': an empty step or key name: the parentheses "
             "of the command do not pair up",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{"MissingAddon",
                 kHeader + "map = addon:nothere:(x)\n",
                 {"⚠️ [Space Trader] line 2, 'map': 'addon:nothere:(x)' fails: Addon error: "
                  "Invalid data for addon nothere, error:  Configuration file not found at: "
                  "{ADDONS}/nothere/init.ini (put the addon's folder, with an init.ini that "
                  "sets run_cmd and run_target, into the addons folder, or fix the name)",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{"AddonWithoutRunCmd",
                 kHeader + "map = addon:broken:()\n",
                 {"⚠️ [Space Trader] line 2, 'map': 'addon:broken:()' fails: Could not run "
                  "addon broken, error: run_cmd is missing in {ADDONS}/broken/init.ini. (put the "
                  "addon's folder, with an init.ini that sets run_cmd and run_target, into the "
                  "addons folder, or fix the name)",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "WordTheModelDoesNotKnow",
            kHeader + "jump = space\nwarp drive = j\n",
            {"⚠️ [Space Trader] line 3, 'warp drive': can never be heard: the speech model "
             "does not know the word 'warp' (use words the model knows)",
             "⚠️ [Space Trader] line 3, 'warp drive': can never be heard: the speech model "
             "does not know the word 'drive' (use words the model knows)",
             "Profile check: 2 warnings in 1 profile"}},
        FileCase{
            "EarlierKeywordInsideALaterOne",
            kHeader + "go = w\ngo left = a\n",
            {"⚠️ [Space Trader] line 3, 'go left': 'go left' never fires: 'go' comes first "
             "and matches inside it; put 'go left' above 'go'",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "SharedKeywordInsideAProfileKeyword",
            "[General]\ngo = w\n" + kHeader + "go left = a\n",
            {"⚠️ [Space Trader] line 4, 'go left': 'go left' never fires: 'go' comes first "
             "and matches inside it; rename one of them",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{"SharedKeywordsInsideEachOtherToldOnceUnderTheirSection",
                 "[General]\ngo = w\ngo left = a\n" + kHeader +
                     "jump = space\n[Racing]\n"
                     "fire = f\n",
                 {"⚠️ [General] line 3, 'go left': 'go left' never fires: 'go' comes first and "
                  "matches inside it; put 'go left' above 'go'",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{"LaterKeywordInsideAnEarlierOneIsFine", kHeader + "go left = a\ngo = w\n", {}},
        FileCase{"KeywordsThatSoundAlike",
                 kHeader + "right = d\nwrite = e\n",
                 {"⚠️ [Space Trader] line 3, 'write': sounds like 'right' (line 2), so the "
                  "recognizer may take one for the other; rename one of them",
                  "Profile check: 1 warning in 1 profile"}},
        FileCase{"KeywordsOneSoundApartOfFourAreFarEnough", kHeader + "fire = f\nhire = h\n", {}},
        FileCase{
            "PhrasesWhoseOtherWordsSoundAlike",
            kHeader + "go right = d\ngo write = e\n",
            {"⚠️ [Space Trader] line 3, 'go write': sounds like 'go right' (line 2), so the "
             "recognizer may take one for the other; rename one of them",
             "Profile check: 1 warning in 1 profile"}},
        // The word both share sounds the same in both: only "fire" and "hire" are compared.
        FileCase{
            "SharedWordsDoNotMakePhrasesAlike", kHeader + "reload fire = f\nreload hire = h\n", {}},
        FileCase{
            "SharedEntryToldOnceUnderItsSection",
            "[General]\ncancel = spcae\n[Space Trader]\njump = space\n[Racing]\nboost = w\n",
            {"⚠️ [General] line 2, 'cancel': 'spcae' is not a key name (did you mean 'space'?)",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "DefaultEntryToldUnderItsSection",
            "[DEFAULT]\nmap = entr\n[Space Trader]\njump = space\n",
            {"⚠️ [DEFAULT] line 2, 'map': 'entr' is not a key name (did you mean 'enter'?)",
             "Profile check: 1 warning in 1 profile"}},
        FileCase{
            "WarningsInTwoProfiles",
            kHeader + "jump = spcae\n[Racing]\nboost = hold:x:w\nreload = r\n",
            {"⚠️ [Space Trader] line 2, 'jump': 'spcae' is not a key name (did you mean "
             "'space'?)",
             "⚠️ [Racing] line 4, 'boost': 'hold:x:w' fails: Error: Invalid hold: function "
             "values. ('x' is not a number) (write hold:SECONDS:KEY+KEY)",
             "Profile check: 2 warnings in 2 profiles"}},
        // A keyword switched off with an empty value is not loaded, so not checked.
        FileCase{"SwitchedOffKeywordIsNotChecked",
                 "[General]\ncancel = spcae\n" + kHeader + "cancel =\njump = space\n",
                 {}}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return param.param.name; });

// --- Window rules ---------------------------------------------------------------------------

struct RulesCase {
    // Forms part of the gtest test name, with the same limits as in FileCase.
    std::string name;
    std::string file;
    // Pairs of the text to match and the profile to activate; their position counted from one is
    // the rule number in the messages.
    std::vector<core::WindowProfileRule> rules;
    // Compared as written, without filling in {ADDONS}, so the files of these cases should not
    // lead to addon messages.
    Lines lines;
};

// Keeps failure messages to the case's name, as for FileCase.
void PrintTo(const RulesCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(WindowRules, ARuleNamingAProfileThatDoesNotExistIsReported) {
    const RulesCase& c = GetParam();
    ProfileCheck check;
    // Sounds stay on, as in the default; the argument is spelled out to reach the rules after it.
    EXPECT_EQ(check.check(c.file, true, c.rules).lines(), c.lines);
}

// The entries give no findings of their own, so whatever a case using this file reports comes from
// its rules.
const std::string kTwoProfiles =
    "[General]\ncancel = <cancel>\n[Space Trader]\njump = space\n"
    "[Text Editor]\nsave = ctrl+s\n";

// Names are compared with letter case, so 'text editor' counts as missing although 'Text Editor'
// is offered as the near name. 'Space Trder' lacks one letter and gets a suggestion, 'Racing' and
// 'General' get none. When both kinds of finding occur, those of the entries come first, and the
// summary counts profiles and rules separately: "2 warnings in 1 profile and 1 window rule".
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRules,
    ::testing::Values(
        RulesCase{"EveryProfileExists",
                  kTwoProfiles,
                  {{"spacetrader.exe", "Space Trader"}, {"gedit", "Text Editor"}},
                  {}},
        RulesCase{"NoRules", kTwoProfiles, {}, {}},
        // "General" is merged into every profile; it is no profile of its own.
        RulesCase{
            "AMissingProfileIsNumberedFromOne",
            kTwoProfiles,
            {{"gedit", "Text Editor"}, {"xterm", "General"}},
            {"⚠️ [window_profiles] rule 2, 'xterm': the profile 'General' does not exist, "
             "so the rule does nothing",
             "Profile check: 1 warning in 1 window rule"}},
        RulesCase{"ANearNameIsSuggested",
                  kTwoProfiles,
                  {{"spacetrader.exe", "Space Trder"}, {"gedit", "text editor"}},
                  {"⚠️ [window_profiles] rule 1, 'spacetrader.exe': the profile 'Space Trder' "
                   "does not exist, so the rule does nothing (did you mean 'Space Trader'?)",
                   "⚠️ [window_profiles] rule 2, 'gedit': the profile 'text editor' does not "
                   "exist, so the rule does nothing (did you mean 'Text Editor'?)",
                   "Profile check: 2 warnings in 2 window rules"}},
        RulesCase{"WithTheProfilesOwnFindings",
                  "[Space Trader]\njump = spcae\n",
                  {{"x", "Racing"}},
                  {"⚠️ [Space Trader] line 2, 'jump': 'spcae' is not a key name (did you mean "
                   "'space'?)",
                   "⚠️ [window_profiles] rule 1, 'x': the profile 'Racing' does not exist, so "
                   "the rule does nothing",
                   "Profile check: 2 warnings in 1 profile and 1 window rule"}}),
    [](const auto& param_info) { return param_info.param.name; });

struct Distance {
    std::string a;
    std::string b;
    // The count of single-character insertions, removals and replacements. Two swapped letters
    // cost 2, as in "spcae" and "space"; "kitten" to "sitting" costs 3: k to s, e to i, and an
    // added g.
    std::size_t edits;
};

class EditDistances : public ::testing::TestWithParam<Distance> {};

// Checks the exact distance in both directions, since it must not depend on which string comes
// first, and then the yes-or-no form with a limit against it.
TEST_P(EditDistances, AreExactAndBoundedByTheirLimit) {
    const Distance& d = GetParam();
    EXPECT_EQ(profile_check::edit_distance(d.a, d.b), d.edits);
    EXPECT_EQ(profile_check::edit_distance(d.b, d.a), d.edits);
    // Runs from 0 to one past the distance, so both answers and the turning point are covered. For
    // "spcae" and "space", with 2 edits, the limits 0 and 1 must give false and 2 and 3 true.
    for (std::size_t limit = 0; limit <= d.edits + 1; ++limit) {
        EXPECT_EQ(profile_check::within_edits(d.a, d.b, limit), d.edits <= limit)
            << d.a << " / " << d.b << " within " << limit;
    }
}

// The empty pairs cover the ends of the range, and the reversed eight letters cost 8, the most
// that two strings of that length can differ by. The long pair has 70 letters on both sides and
// differs in the last two, so a shortcut that works just for short strings would show.
INSTANTIATE_TEST_SUITE_P(
    Pairs, EditDistances,
    ::testing::Values(Distance{"", "", 0}, Distance{"a", "", 1}, Distance{"raIt", "raIt", 0},
                      Distance{"faI@", "haI@", 1}, Distance{"kitten", "sitting", 3},
                      Distance{"flaw", "lawn", 2}, Distance{"abcdefgh", "hgfedcba", 8},
                      Distance{"spcae", "space", 2},
                      Distance{std::string(70, 'a'), std::string(68, 'a') + "bb", 2}));

// Uses the file that yields a warning in KeywordsThatSoundAlike, so the missing warning here is
// due to the missing phonemes alone.
TEST(ProfileCheckSounds, WithoutPhonemesTheCheckSaysSoAndSkipsThatFinding) {
    ProfileCheck check;
    const profile_check::CheckReport report = check.check(kHeader + "right = d\nwrite = e\n",
                                                          /*with_sounds=*/false);
    EXPECT_EQ(report.lines(),
              (Lines{"Profile check: keywords are not compared by sound (libespeak-ng is not "
                     "available)"}));
    // The note appears among the lines but is not a warning, so code that goes by the warnings
    // still sees a report without findings.
    EXPECT_TRUE(report.warnings.empty());
}

// Uses the real library in place of the table. The answers are compared with one another and no
// phoneme spelling is written down, so the test does not depend on how the library notates sounds.
TEST(ProfileCheckSounds, EspeakSaysRightAndWriteAlike) {
    const auto phonemes = profile_check::espeak_phonemes();
    // The skip leaves the test at once, so an empty phonemes function is not called below.
    if (!phonemes)
        GTEST_SKIP() << "this build has no libespeak-ng";
    EXPECT_EQ(phonemes("right"), phonemes("write"));
    // A source that gave the same answer for any word would pass the comparison above; this one
    // rules it out.
    EXPECT_NE(phonemes("jump"), phonemes("reload"));
}

// The commands would cancel, pause, stop and hold a key if they were carried out, so flags that
// are still false and an empty log show that the check examines commands without their effects
// reaching the program.
TEST(ProfileCheckRun, LeavesTheProgramsFlagsServicesAndLogAlone) {
    // The flags are globals that an earlier test may have set; without the reset the expectations
    // below could fail for a reason that has nothing to do with the check.
    core::reset_state();
    testing_support::LogCapture log;
    // Taken just before the check, so the comparison at the end covers the check alone.
    const auto before = core::services();
    ProfileCheck check;
    const profile_check::CheckReport report =
        check.check(kHeader + "jump = <cancel>\ngo = <pause>\nfire = <stop>\nmap = hold:1:w\n");
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_FALSE(core::cancel_command_signal.load());
    EXPECT_FALSE(core::listening_is_paused.load());
    EXPECT_EQ(core::services(), before);
    // Findings travel in the returned report; the check must not write to the program's log.
    EXPECT_EQ(log.lines(), Lines{});
}

// --- The check and the executor agree ----------------------------------------------------------

// Whether a line the executor logged reports a failure.
bool is_failure_line(const std::string& line) {
    // The space in front is part of the prefix. A new kind of failure line in the executor has to
    // be added here, or the agreement test will take the command for accepted.
    for (const char* start :
         {" Error", " An error occurred", " Addon error", " Could not run addon"}) {
        // Searching backwards from position 0 can match at the start of the line and nowhere else,
        // so a line that mentions an error further on does not count.
        if (line.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

// Runs a command on the recording keyboard, as a macro thread would, with the threads it
// starts; true when the executor logged a failure.
bool executor_rejects(const std::string& command) {
    // Commands such as <cancel> or <pause> change global flags, so the run must not start with
    // what an earlier command left behind.
    core::reset_state();
    // The context and the keyboard get the same clock, so waits between steps and waits inside key
    // presses are measured on one time line.
    auto clock = std::make_shared<testing_support::VirtualClock>();
    auto keyboard =
        std::make_shared<testing_support::RecordingKeyboard>(platform::KeyPacing{}, clock);
    std::vector<std::function<void()>> started;
    macro::Context context;
    context.clock = clock;
    context.keyboard = keyboard;
    // Jobs are collected instead of being started on threads, which keeps the run in one thread
    // and its order repeatable. They go to a separate list because adding to queue while one of
    // its functions is running could move the vector's storage and destroy the function in
    // mid-call.
    context.start_thread = [&](std::function<void()> job) { started.push_back(std::move(job)); };
    // Gives the command something to call; no listener exists here.
    context.stop_listening = [] {};
    testing_support::LogCapture log;
    // The command itself is the first job; whatever it starts is appended behind it.
    std::vector<std::function<void()>> queue{
        [&] { macro::run(context, *macro::parse_branch(command)); }};
    // The size is read again on each pass because jobs can start further jobs: a command that
    // starts two grows the queue from 1 to 3, which makes three passes. The limit of 64 ends the
    // loop for a command that keeps starting new ones.
    for (std::size_t i = 0; i < queue.size() && i < 64; ++i) {
        queue[i]();
        for (auto& job : started)
            queue.push_back(std::move(job));
        // The functions have been moved out, so leaving them in the list would queue hollow ones
        // on the next pass.
        started.clear();
    }
    const Lines lines = log.lines();
    // The state is reset here as well, so the check that follows in the agreement test does not
    // see flags set by the command.
    core::reset_state();
    // One failure line is enough, whether the command itself or a job it started logged it.
    return std::any_of(lines.begin(), lines.end(), is_failure_line);
}

class Agreement : public ::testing::TestWithParam<macro_test::CommandCase> {};

// Ties the check to the executor in both directions: a warning about a command that runs fails the
// test, and so does silence about one that is refused. The wording of the warnings is left to the
// tables above.
TEST_P(Agreement, TheCheckReportsACommandExactlyWhenTheExecutorRejectsIt) {
    const std::string& command = GetParam().command;
    const bool rejected = executor_rejects(command);
    // A keyword the model knows, so the command is all there is to find.
    ProfileCheck check;
    const profile_check::CheckReport report = check.check(kHeader + "jump = " + command + "\n");
    EXPECT_EQ(!report.warnings.empty(), rejected) << "command: " << command << "\nwarnings:\n"
                                                  << ::testing::PrintToString(report.warnings);
}

// Commands whose text a profiles file cannot hold as written (a value is trimmed, and an empty
// one switches a keyword off) are left out.
std::vector<macro_test::CommandCase> commands_a_file_can_hold() {
    std::vector<macro_test::CommandCase> out;
    for (const auto& c : macro_test::all_command_cases()) {
        // The test for an empty command must come first, because front() and back() on an empty
        // string are undefined. " a" and "a " are left out for the space at one end, while "a, b"
        // stays; a command with a percent sign anywhere is left out too.
        const bool trimmed = !c.command.empty() && c.command.front() != ' ' &&
                             c.command.back() != ' ' && c.command.find('%') == std::string::npos;
        if (trimmed)
            out.push_back(c);
    }
    return out;
}

// No name function is given, so gtest names these tests by their index in the filtered list; a
// case added in the middle shifts the names of those after it.
INSTANTIATE_TEST_SUITE_P(ExecutorTable, Agreement, ::testing::ValuesIn(commands_a_file_can_hold()));

}  // namespace
