// Runs the built program from temporary resource folders and checks what a user sees: its
// standard output, its error boxes and its exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::lay_out_resource_folder(dir.path()); }

    RunningProgram start() { return RunningProgram(dir / "brenvale", {}); }

    // Waits for the box with that title, checks it is on screen, and presses its OK button.
    void dismiss_box(const RunningProgram& program, const std::string& title) {
        auto id = testing_support::wait_for_window(program.pid(), title, 30s);
        ASSERT_TRUE(id.has_value()) << "no window titled " << title << "; program said:\n"
                                    << program.output() << program.errors();
        ASSERT_TRUE(testing_support::press_key_in_window(*id, "Return"))
            << "could not press OK; program said:\n"
            << program.output() << program.errors();
    }

    TempDir dir;
};

struct NoProfileCase {
    const char* name;
    std::optional<std::string> profiles;  // nullopt: no profiles file at all
    const char* extra_line;               // a line the reader must log first, or ""
};

void PrintTo(const NoProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class NoProfileTest : public StartupTest, public ::testing::WithParamInterface<NoProfileCase> {};

TEST_P(NoProfileTest, ShowsTheConfigurationErrorBoxAndExitsWithStatusOne) {
    if (GetParam().profiles)
        write_file(dir / "config" / "profiles.ini", *GetParam().profiles);
    auto program = start();
    dismiss_box(program, "Configuration Error");
    ASSERT_EQ(program.wait(30s), 1);

    std::string expected = "Warning: Could not load settings from " +
                           (dir / "config" / "settings.json").string() +
                           " (Reason: FileNotFoundError). Using defaults.\n";
    const std::string out = program.output();
    ASSERT_EQ(out.substr(0, expected.size()), expected) << out;
    // A file that is there but unreadable gets one line from the reader; otherwise nothing more.
    EXPECT_EQ(out.substr(expected.size(), std::string(GetParam().extra_line).size()),
              GetParam().extra_line);
    if (!*GetParam().extra_line) {
        EXPECT_EQ(out.size(), expected.size()) << out;
    }
    EXPECT_NE(program.errors().find("Could not load any profiles from profiles.ini. Exiting."),
              std::string::npos);
    // Nothing the user wrote is touched.
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "settings.json"));
    if (GetParam().profiles) {
        EXPECT_EQ(testing_support::read_file(dir / "config" / "profiles.ini"),
                  *GetParam().profiles);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProfileTest,
    ::testing::Values(NoProfileCase{"MissingFile", std::nullopt, ""},
                      NoProfileCase{"NoSection", std::string("# only a comment\n"), ""},
                      NoProfileCase{"EmptyGeneral", std::string("[General]\n"), ""},
                      NoProfileCase{"Malformed", std::string("[Racing]\njump = space\njump = w\n"),
                                    "FATAL ERROR: Could not read profiles.ini: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StartupTest, MalformedProfilesFileNamesTheLineInItsMessage) {
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\nno separator here\n");
    auto program = start();
    dismiss_box(program, "Configuration Error");
    ASSERT_EQ(program.wait(30s), 1);
    auto out = program.output();
    auto at = out.find("FATAL ERROR: Could not read profiles.ini: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("line 3", at), std::string::npos) << out;
    // The box says it too, below its text: the reader's reason is the box's informative text,
    // which the program also writes to standard error right after the box's title and text.
    EXPECT_THAT(program.errors(),
                testing::HasSubstr("Configuration Error: Could not load any profiles from "
                                   "profiles.ini. Exiting.\nline 3: \"no separator here\" is not "
                                   "an entry"));
}

struct DescriptorCase {
    const char* name;
    std::optional<std::string> descriptor;  // nullopt: no descriptor file
    const char* expected_start;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelDescriptorTest : public StartupTest,
                            public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(ModelDescriptorTest, ABadDescriptorEndsStartUpWithAClearFatalError) {
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    std::filesystem::remove(dir / "config" / "model.ini");
    if (GetParam().descriptor)
        write_file(dir / "config" / "model.ini", *GetParam().descriptor);
    auto program = start();
    ASSERT_EQ(program.wait(30s), 1);
    EXPECT_EQ(program.output().rfind(GetParam().expected_start, 0), 0u) << program.output();
    EXPECT_NE(program.output().find("model = vosk-model-small-en-us-0.15"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDescriptorTest,
    ::testing::Values(DescriptorCase{"Missing", std::nullopt,
                                     "FATAL ERROR: Model descriptor not found at "},
                      DescriptorCase{"NoEqualsSign", std::string("vosk-model-small-en-us-0.15\n"),
                                     "FATAL ERROR: Model descriptor "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StartupTest, MissingModelFolderSaysWhatToDownloadAndExitsWithStatusOne) {
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    write_file(dir / "config" / "settings.json",
               "{\"buffer_size\": 2048, \"active_profile\": \"Racing\"}");
    auto program = start();
    dismiss_box(program, "Model Error");
    ASSERT_EQ(program.wait(30s), 1);
    // The box names the folder to put the model in and where to get it.
    EXPECT_EQ(program.errors(),
              "Model Error: The speech model 'test-model' is not installed.\n"
              "Put the folder test-model into " +
                  (dir / "model").string() + " so that " + (dir / "model" / "test-model").string() +
                  " exists. Get test-model.zip from "
                  "https://alphacephei.com/vosk/models and unzip it there.\n");
    EXPECT_EQ(program.output(),
              "Settings loaded: Buffer Size = 2048\n"
              "Settings loaded: Active Profile = Racing\n"
              "FATAL ERROR: Vosk model not found at path: " +
                  (dir / "model" / "test-model").string() +
                  "\n"
                  "Please download 'test-model' and place it in the script folder.\n");
}

// A model unpacked into a folder of its own name inside the right folder: the box names the
// folder to move up.
TEST_F(StartupTest, AModelOneFolderTooDeepIsNamedInTheBox) {
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    const auto nested = dir / "model" / "test-model" / "test-model";
    write_file(nested / "am" / "final.mdl", "");
    auto program = start();
    dismiss_box(program, "Model Error");
    ASSERT_EQ(program.wait(60s), 1);
    EXPECT_NE(program.output().find("FATAL ERROR: Could not load Vosk model: "), std::string::npos)
        << program.output();
    EXPECT_THAT(program.errors(),
                testing::HasSubstr("Model Error: The speech model 'test-model' is one folder too "
                                   "deep.\nMove everything inside " +
                                   nested.string() + " up one folder, into " +
                                   (dir / "model" / "test-model").string() + ", then delete"));
}

TEST_F(StartupTest, UnloadableModelFolderIsAFatalError) {
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    write_file(dir / "model" / "test-model" / "am" / "final.mdl", "");
    auto program = start();
    dismiss_box(program, "Model Error");
    ASSERT_EQ(program.wait(60s), 1);
    EXPECT_NE(program.output().find("FATAL ERROR: Could not load Vosk model: "), std::string::npos)
        << program.output();
    EXPECT_EQ(program.output().find("Vosk model loaded successfully."), std::string::npos);
}

// Started from a terminal on a machine without a sound card, a sound server or a per-user
// runtime folder, the program leaves standard error to its own lines: the audio libraries'
// probing and the toolkit's runtime-folder warning stay out.
TEST_F(StartupTest, AudioAndToolkitProbingLeaveStandardErrorQuiet) {
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    RunningProgram program(dir / "brenvale", {}, {{"XDG_RUNTIME_DIR", ""}});
    dismiss_box(program, "Model Error");
    ASSERT_EQ(program.wait(30s), 1);
    ASSERT_NE(program.output().find("FATAL ERROR: Vosk model not found at path: "),
              std::string::npos)
        << program.output();
    const std::string errors = program.errors();
    EXPECT_EQ(errors.find("ALSA lib"), std::string::npos);
    EXPECT_EQ(errors.find("jack"), std::string::npos);
    EXPECT_EQ(errors.find("XDG_RUNTIME_DIR"), std::string::npos);
    // The program's own lines: its box's text and informative text, nothing else.
    const std::string box_line = "Model Error: The speech model 'test-model' is not installed.\n";
    EXPECT_EQ(errors.substr(0, box_line.size()), box_line) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
}

// A second start while one instance runs says so and ends before it reads or writes anything.
TEST_F(StartupTest, ASecondInstanceShowsABoxAndLeavesTheSettingsFileAlone) {
    // The first instance stops at its box (no profiles here), with the lock taken.
    write_file(dir / "config" / "profiles.ini", "");
    const std::string settings = "{\"buffer_size\": 2048, \"active_profile\": \"Racing\"}";
    write_file(dir / "config" / "settings.json", settings);
    auto first = start();
    ASSERT_TRUE(testing_support::wait_for_window(first.pid(), "Configuration Error", 30s))
        << first.output() << first.errors();

    auto second = start();
    dismiss_box(second, "Brenvale");
    ASSERT_EQ(second.wait(30s), 1);
    EXPECT_EQ(second.output(), "");
    EXPECT_EQ(second.errors(), "Brenvale: Brenvale is already running.\n");
    EXPECT_FALSE(first.exited());
    EXPECT_EQ(testing_support::read_file(dir / "config" / "settings.json"), settings);

    dismiss_box(first, "Configuration Error");
    EXPECT_EQ(first.wait(30s), 1);
}

// The system lets go of the lock of an instance that was killed: the next start runs.
TEST_F(StartupTest, AKilledInstanceDoesNotBlockTheNextStart) {
    write_file(dir / "config" / "profiles.ini", "");
    {
        auto first = start();
        ASSERT_TRUE(testing_support::wait_for_window(first.pid(), "Configuration Error", 30s));
        first.signal(SIGKILL);
        ASSERT_NE(first.wait(30s), 0);
    }
    auto again = start();
    dismiss_box(again, "Configuration Error");
    ASSERT_EQ(again.wait(30s), 1);
    EXPECT_EQ(again.errors().find("Brenvale is already running."), std::string::npos);
}

// How the running window stands when the program is started again.
struct AgainCase {
    const char* name;
    bool minimized;  // besides another program's window having the focus
};

void PrintTo(const AgainCase& c, std::ostream* os) {
    *os << c.name;
}

class StartedAgainTest : public StartupTest, public ::testing::WithParamInterface<AgainCase> {};

// A second start brings the running window to the front (it has the focus once the second
// start's box is gone), says the program runs and ends with status 1.
TEST_P(StartedAgainTest, TheRunningWindowComesToTheFront) {
    std::filesystem::create_directory_symlink(BRENVALE_TEST_MODEL_DIR,
                                              dir / "model" / "test-model");
    write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    write_file(dir / "config" / "settings.json",
               "{\"tos_accepted_version\": \"1.0.4\", \"update_postponed\": " +
                   std::to_string(static_cast<long long>(std::time(nullptr))) + "}");
    auto first = start();
    const auto window = testing_support::wait_for_window(first.pid(), "Brenvale", 60s);
    ASSERT_TRUE(window.has_value()) << first.output() << first.errors();
    // Another program has the focus and the user's last key, as a game would.
    RunningProgram game(KEY_RECORDER_PATH, {"120"});
    ASSERT_TRUE(game.wait_for_output("ready\n", 20s)) << game.errors();
    const std::string game_window = testing_support::focused_window();
    ASSERT_NE(game_window, *window);
    ASSERT_TRUE(testing_support::press_key_in_window(game_window, "a"));
    ASSERT_TRUE(game.wait_for_output("release ", 20s)) << game.output();
    if (GetParam().minimized) {
        int status = -1;
        testing_support::run_command({"xdotool", "windowminimize", "--sync", *window}, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(testing_support::windows_titled(first.pid(), "Brenvale").empty());
    }

    auto second = start();
    dismiss_box(second, "Brenvale");
    ASSERT_EQ(second.wait(30s), 1);
    EXPECT_EQ(second.output(), "");
    EXPECT_EQ(second.errors(), "Brenvale: Brenvale is already running.\n");
    // The running window is on the screen with the focus, the game's window without it.
    EXPECT_TRUE(testing_support::poll_until(
        [&] { return testing_support::focused_window() == *window; }, 20s))
        << testing_support::focused_window();
    EXPECT_EQ(testing_support::windows_titled(first.pid(), "Brenvale"),
              std::vector<std::string>{*window});
    EXPECT_TRUE(game.wait_for_output("focus-lost", 20s)) << game.output();

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(30s), 0) << first.output() << first.errors();
}

INSTANTIATE_TEST_SUITE_P(Cases, StartedAgainTest,
                         ::testing::Values(AgainCase{"BehindAnotherWindow", false},
                                           AgainCase{"Minimized", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// /proc/PID/stat, or "" once the process is gone.
std::string stat_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    return line;
}

// The children of process `parent` whose command name (as /proc/PID/stat gives it, at most 15
// characters) is `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = stat_of(pid);
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name.substr(0, 15))
            found.push_back(std::stoi(pid));
    }
    return found;
}

// The program starts its key guardian from beside itself. The guardian holds none of the
// program's files, the instance lock among them (only its standard input, output and error),
// and ends with the program.
TEST_F(StartupTest, TheKeyGuardianHoldsNothingOfTheProgramsAndEndsWithIt) {
    write_file(dir / "config" / "profiles.ini", "");
    auto program = start();
    ASSERT_TRUE(testing_support::wait_for_window(program.pid(), "Configuration Error", 30s))
        << program.output() << program.errors();
    const std::vector<pid_t> guardians = children_named(program.pid(), "brenvale-guardian");
    ASSERT_EQ(guardians.size(), 1u);
    const auto fd_folder = "/proc/" + std::to_string(guardians[0]) + "/fd";
    std::set<std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator(fd_folder))
        descriptors.insert(entry.path().filename().string());
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(program.output().find("key guardian"), std::string::npos) << program.output();

    dismiss_box(program, "Configuration Error");
    // The wait ends once the guardian has let go of the program's standard error too.
    ASSERT_EQ(program.wait(30s), 1);
    EXPECT_TRUE(
        testing_support::poll_until([&] { return !std::filesystem::exists(fd_folder); }, 30s))
        << "the guardian outlived the program";
}

// Without its key guardian the program says so once and works on.
TEST_F(StartupTest, WithoutTheKeyGuardianTheProgramSaysSoOnceAndWorksOn) {
    write_file(dir / "config" / "profiles.ini", "");
    std::filesystem::remove(dir / "brenvale-guardian");
    auto program = start();
    dismiss_box(program, "Configuration Error");
    ASSERT_EQ(program.wait(30s), 1);
    const std::string line =
        "Warning: Keys held when Brenvale crashes may stay down: cannot start "
        "the key guardian " +
        (dir / "brenvale-guardian").string() + ": No such file or directory\n";
    const std::string out = program.output();
    EXPECT_EQ(out.substr(0, line.size()), line) << out;
    EXPECT_EQ(out.find("key guardian", line.size()), std::string::npos) << out;
}

// True when process `pid` ignores signal `sig` (the SigIgn mask of /proc/PID/status).
bool ignores_signal(pid_t pid, int sig) {
    std::istringstream status(
        testing_support::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:"))
            return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
    }
    return false;
}

TEST_F(StartupTest, AClosedStandardOutputNeitherEndsTheProgramNorHidesItsMessages) {
    const auto errors_file = dir / "errors.txt";
    const pid_t pid = testing_support::spawn_with_closed_output(dir / "brenvale", errors_file);
    ASSERT_GT(pid, 0);
    // Start-up writes its settings warning to standard output, then shows its box.
    auto id = testing_support::wait_for_window(pid, "Configuration Error", 30s);
    int status = 0;
    if (!id) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "no box; the program ended "
               << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                       : "with status " + std::to_string(WEXITSTATUS(status)));
    }
    // By the program's own doing, not by luck of which library blocks the signal on which
    // thread: a broken pipe is ignored process-wide.
    EXPECT_TRUE(ignores_signal(pid, SIGPIPE));
    ASSERT_TRUE(testing_support::press_key_in_window(*id, "Return"));
    pid_t ended = 0;
    testing_support::poll_until(
        [&] {
            ended = waitpid(pid, &status, WNOHANG);
            return ended != 0;
        },
        30s, 50ms);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_NE(ended, 0) << "the program did not end after its box";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(testing_support::read_file(errors_file)
                  .find("Could not load any profiles from profiles.ini. Exiting."),
              std::string::npos);
}

}  // namespace
