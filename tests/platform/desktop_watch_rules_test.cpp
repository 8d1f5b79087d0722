// The rules the desktop watchers (the focused window, the input observer) share on every OS:
// the names of the mouse buttons, which names an observer wants, how held keys count, the
// program a process runs; and what they do without a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/focused_window.h"
#include "platform/input_observer.h"
#include "platform/input_state.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "platform/linux/proc_program.h"
#include "tests/support/program_runner.h"

namespace {

using platform::HeldInputs;
using platform::InputFilter;

// The constructor turns each alias into its main name, and wants() then compares main names only.
// So "escape" given here makes wants("esc") true while wants("escape") stays false, and callers
// must ask with the main name.
TEST(InputFilter, NamesAndAliasesBecomeMainNames) {
    const InputFilter filter({"f13", "escape", "mouse4", "del"});
    EXPECT_TRUE(filter.wants_keys());
    EXPECT_TRUE(filter.wants_buttons());
    for (const char* name : {"f13", "esc", "mouse4", "delete"})
        EXPECT_TRUE(filter.wants(name)) << name;
    for (const char* name : {"f14", "escape", "del", "mouse5", "mouseleft", "a"})
        EXPECT_FALSE(filter.wants(name)) << name;
}

TEST(InputFilter, LooksOnlyAtTheKindsItWants) {
    const InputFilter keys({"capslock"});
    EXPECT_TRUE(keys.wants_keys());
    EXPECT_FALSE(keys.wants_buttons());
    // A wheel direction counts as a button, so a list of only these two names leaves the keys
    // unwanted.
    const InputFilter buttons({"mouse5", "wheelup"});
    EXPECT_FALSE(buttons.wants_keys());
    EXPECT_TRUE(buttons.wants_buttons());
    // An empty list means no restriction, not "nothing": both kinds and names never listed are
    // wanted.
    const InputFilter everything({});
    EXPECT_TRUE(everything.wants_keys());
    EXPECT_TRUE(everything.wants_buttons());
    EXPECT_TRUE(everything.wants("a"));
    EXPECT_TRUE(everything.wants("mouseleft"));
}

TEST(InputFilter, RefusesNamesThatAreNeitherKeyNorButton) {
    // Names are matched exactly: "F13" is refused although "f13" is a key, and so is "mouse 4"
    // with its space. The valid "a" beside each one shows that a single bad name refuses the whole
    // list.
    for (const char* name : {"", "mouse6", "F13", "f25", "mouse 4"}) {
        EXPECT_THROW(InputFilter({"a", name}), platform::UnknownKeyError) << '"' << name << '"';
    }
}

// What HeldInputs says to report for a sequence of codes going down and up.
struct HeldCase {
    const char* what;
    // "+8 f13": code 8 goes down as f13; "-8": code 8 goes up; "-8 f13": up, now named f13.
    std::vector<std::string> steps;
    std::vector<std::string> reported;  // "press f13", "release f13"
};

// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.what;
}

class HeldInputsTest : public ::testing::TestWithParam<HeldCase> {};

// Plays the steps on one HeldInputs and collects what press() and release() say to report. The
// whole list is compared at the end, so a missing, extra or misplaced report fails the case.
TEST_P(HeldInputsTest, ReportsOnePressAndOneReleasePerHeldName) {
    HeldInputs held;
    std::vector<std::string> reported;
    for (const std::string& step : GetParam().steps) {
        const std::size_t space = step.find(' ');
        // The code lies between the sign and the space: for "+191 f13" the space is at 4, so three
        // characters from index 1 give 191. In "-8" there is no space; npos - 1 is still far
        // beyond the end, so substr takes the rest of the string.
        const auto code = static_cast<std::uint32_t>(std::stoul(step.substr(1, space - 1)));
        const std::optional<std::string> name =
            space == std::string::npos ? std::nullopt
                                       : std::optional<std::string>(step.substr(space + 1));
        // The names live as long as the table's do in the observers.
        static std::set<std::string> names;
        std::optional<std::string_view> view;
        // A std::set never moves its elements, so views taken earlier stay valid as names are
        // added. Inserting "f13" a second time gives back the string already there.
        if (name)
            view = *names.insert(*name).first;
        // A step with "+" must carry a name, because the view is dereferenced without a check.
        // Only "-" steps may leave it out.
        if (step[0] == '+') {
            if (held.press(code, *view))
                reported.push_back("press " + std::string(*view));
            // Down is tracked per code, reports per name. With 8 already down as f13, pressing 191
            // as f13 reports nothing, yet 191 counts as down; releasing 8 then reports nothing
            // either, and only the release of 191 does.
            EXPECT_TRUE(held.is_down(code));
        } else {
            if (std::optional<std::string_view> released = held.release(code, view))
                reported.push_back("release " + std::string(*released));
            EXPECT_FALSE(held.is_down(code));
        }
    }
    EXPECT_EQ(reported, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldInputsTest,
    ::testing::Values(
        HeldCase{"PressAndRelease", {"+8 f13", "-8"}, {"press f13", "release f13"}},
        HeldCase{"RepeatsAreOnePress",
                 {"+8 f13", "+8 f13", "+8 f13", "-8"},
                 {"press f13", "release f13"}},
        // Named as it went down, whatever the key code carries when it comes up.
        HeldCase{"ReleaseKeepsThePressName", {"+8 f13", "-8 a"}, {"press f13", "release f13"}},
        HeldCase{
            "TwoCodesOneName", {"+8 f13", "+191 f13", "-8", "-191"}, {"press f13", "release f13"}},
        HeldCase{"TwoCodesOneNameOtherOrder",
                 {"+8 f13", "+191 f13", "-191", "-8"},
                 {"press f13", "release f13"}},
        HeldCase{"Interleaved",
                 {"+8 f13", "+38 a", "-8", "-38"},
                 {"press f13", "press a", "release f13", "release a"}},
        // Down before observing started: its release is still reported...
        HeldCase{"ReleaseOfAKeyDownBefore", {"-8 f13"}, {"release f13"}},
        // ...unless another code holds that name down, or the code has no name now.
        HeldCase{"ReleaseOfAnUnknownCodeWhileTheNameIsHeld",
                 {"+191 f13", "-8 f13", "-191"},
                 {"press f13", "release f13"}},
        HeldCase{"ReleaseWithoutAName", {"-8"}, {}},
        HeldCase{"PressedAgainAfterRelease",
                 {"+8 f13", "-8", "+8 f13", "-8"},
                 {"press f13", "release f13", "press f13", "release f13"}}));

struct ProgramCase {
    const char* what;
    // May be empty, or end in " (deleted)", which the expected name does not keep.
    std::string exe;
    std::string cmdline;  // NUL-separated
    // Ends in a newline, which must not reach the result.
    std::string comm;
    std::string program;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.what;
}

class ProgramNameTest : public ::testing::TestWithParam<ProgramCase> {};

// The cases fix an order of sources: the file name of exe, unless that is a Wine loader with
// arguments, when the first argument counts, cut after its last backslash. Without exe the first
// argument is used, and last comm, kept whole even with a slash, as in "kworker/0:1".
TEST_P(ProgramNameTest, IsTheFileNameUsersKnow) {
    const ProgramCase& c = GetParam();
    EXPECT_EQ(platform::program_name_from(c.exe, c.cmdline, c.comm), c.program);
}

using namespace std::string_literals;

// The s suffix keeps the embedded NULs: "xterm\0-e\0bash\0"s holds 14 characters, while a plain
// literal converted to std::string would stop after "xterm".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramNameTest,
    ::testing::Values(
        ProgramCase{"Executable", "/usr/bin/xterm", "xterm\0-e\0bash\0"s, "xterm\n", "xterm"},
        ProgramCase{"ReplacedExecutable", "/opt/game/bin/game.x86_64 (deleted)", "./game.x86_64\0"s,
                    "game.x86_64\n", "game.x86_64"},
        ProgramCase{"WineLoader", "/usr/lib/wine/wine64-preloader",
                    "C:\\Games\\Space Trader\\spacetrader.exe\0-windowed\0"s, "spacetrader.exe\n",
                    "spacetrader.exe"},
        ProgramCase{"WineWithoutPreloader", "/usr/lib/wine/wine64", "Z:\\home\\me\\tool.exe\0"s,
                    "tool.exe\n", "tool.exe"},
        ProgramCase{"ProtonLoader", "/steam/proton/files/bin/wine-preloader",
                    "C:\\windows\\system32\\notepad.exe\0"s, "notepad.exe\n", "notepad.exe"},
        ProgramCase{"WineLoaderWithoutArguments", "/usr/lib/wine/wine64-preloader", "", "",
                    "wine64-preloader"},
        ProgramCase{"WineAsAnArgumentOnly", "/usr/bin/bash", "wine\0game.exe\0"s, "bash\n", "bash"},
        ProgramCase{"UnreadableExecutable", "", "/usr/bin/python3\0script.py\0"s, "python3\n",
                    "python3"},
        ProgramCase{"OnlyTheKernelsName", "", "", "kworker/0:1\n", "kworker/0:1"},
        ProgramCase{"Nothing", "", "", "", ""}));

TEST(ProgramOfProcess, NamesThisProcessAndAChild) {
    // The expected name is read from the system, so the test holds whatever the test binary is
    // called.
    EXPECT_EQ(platform::program_of_process(getpid()),
              std::filesystem::read_symlink("/proc/self/exe").filename().string());
    testing_support::RunningProgram sleeper("/bin/sleep", {"30"});
    EXPECT_EQ(platform::program_of_process(sleeper.pid()), "sleep");
    sleeper.signal(SIGTERM);
    // The signal only asks the child to end. Without this wait the lookup below could still find
    // it running.
    sleeper.wait(std::chrono::seconds(20));
    EXPECT_EQ(platform::program_of_process(sleeper.pid()), "") << "a process that has gone";
    EXPECT_EQ(platform::program_of_process(0), "");
    EXPECT_EQ(platform::program_of_process(-1), "");
}

// The watchers need a display: without one they say so, and the process goes on.
class WithoutDisplay : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so the value is copied before it is unset and
    // put back in TearDown for later tests.
    void SetUp() override {
        if (const char* display = std::getenv("DISPLAY"))
            saved_ = display;
        unsetenv("DISPLAY");
    }
    void TearDown() override {
        if (saved_)
            setenv("DISPLAY", saved_->c_str(), 1);
    }
    // Empty when DISPLAY was not set, in which case TearDown leaves it unset. A DISPLAY set to an
    // empty string is still restored as such.
    std::optional<std::string> saved_;
};

// The exception is caught by hand because its text is checked too; one of another type would
// escape and fail the test.
TEST_F(WithoutDisplay, TheFocusWatcherFailsWithAClearError) {
    try {
        auto watcher = platform::watch_focused_window([](const platform::FocusedWindow&) {});
        ADD_FAILURE() << "watching started without a display";
    } catch (const platform::FocusWatchError& error) {
        EXPECT_STREQ(error.what(), "cannot watch the focused window: cannot open the X display ''");
    }
}

TEST_F(WithoutDisplay, TheInputObserverFailsWithAClearError) {
    try {
        // "f13" is a valid name, so the error can only come from the display.
        auto observer = platform::observe_input([](const platform::ObservedInput&) {}, {"f13"});
        ADD_FAILURE() << "observing started without a display";
    } catch (const platform::InputObserveError& error) {
        EXPECT_STREQ(error.what(), "cannot observe keys and buttons: cannot open the X display ''");
    }
    // A bad name is found before the display is looked for.
    EXPECT_THROW(platform::observe_input([](const platform::ObservedInput&) {}, {"f99"}),
                 platform::UnknownKeyError);
}

}  // namespace
