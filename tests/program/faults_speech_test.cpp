// The whole program under faults that start with a spoken keyword: addons that flood their output,
// print one endless line, never end or close their output and stay, a long hold still running
// when the program is asked to end or is killed, and a standard output nobody reads. The program
// keeps answering and leaves no key down and no key binding of its own in the keymap (after a
// kill, its key guardian undoes them).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program/e2e_steps.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

class SpokenFaultTest : public ::testing::Test {
  protected:
    // The program with "jump" bound to `command`, listening; then "jump" spoken.
    void start_and_say_jump(const std::string& command) {
        ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
            << "run through CTest: the test needs the virtual microphone's environment";
        program_e2e::lay_out_program_folder(dir.path(), "brenvale");
        write_file(dir / "config" / "profiles.ini", "[Faults]\njump = " + command + "\n");
        write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
        program = std::make_unique<RunningProgram>(dir / "brenvale", std::vector<std::string>{});
        const auto found = testing_support::wait_for_window(program->pid(), "Brenvale", 60s);
        ASSERT_TRUE(found.has_value()) << program->output() << program->errors();
        window = *found;
        ASSERT_TRUE(testing_support::press_key_in_window(window, "space"));
        ASSERT_TRUE(program->wait_for_output("🎙️ Listening for: 'jump'\n", 30s))
            << program->output() << program->errors();
        RunningProgram speech(
            "bash", {program_e2e::kSpeakScript.string(), "--mic", program_e2e::kRig.string(),
                     "--lead", "0.3", "--trail", "0.5", "jump"});
        ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
        ASSERT_TRUE(program->wait_for_output("🎙️ Detected: 'jump'\n", 20s))
            << program->output();
    }

    TempDir dir;
    std::unique_ptr<RunningProgram> program;
    std::string window;
};

// The program's output with the addon's repeated lines counted instead of shown: what a failure
// needs to show of a flood.
std::string output_without_flood(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::string kept;
    std::size_t flood = 0;
    while (std::getline(lines, line)) {
        if (line == " Addon(misbehaving): y" || line.empty()) {
            ++flood;
            continue;
        }
        kept += line + "\n";
    }
    return kept + "(and " + std::to_string(flood) + " lines of the addon's \"y\" or empty)\n";
}

struct AddonCase {
    const char* name;
    const char* script;  // run by bash, after it wrote its process id to "started" beside it
};

void PrintTo(const AddonCase& c, std::ostream* os) {
    *os << c.name;
}

class AddonFaultTest : public SpokenFaultTest, public ::testing::WithParamInterface<AddonCase> {};

TEST_P(AddonFaultTest, StoppingAndClosingStillWorkWhileTheAddonMisbehaves) {
    const fs::path addon = dir / "addons" / "misbehaving";
    write_file(addon / "init.ini", "[DEFAULT]\nrun_cmd = bash\nrun_target = run.sh\n");
    write_file(addon / "run.sh",
               std::string("echo $$ > \"$(dirname \"$0\")/started\"\n") + GetParam().script + "\n");
    ASSERT_NO_FATAL_FAILURE(start_and_say_jump("addon:misbehaving:()"));
    ASSERT_TRUE(testing_support::poll_until([&] { return fs::exists(addon / "started"); }, 20s))
        << program->output();

    // "Stop Listening" (the button keeps the focus) is taken while the addon runs.
    ASSERT_TRUE(testing_support::press_key_in_window(window, "space"));
    EXPECT_TRUE(program->wait_for_output("🛑 Stop signal sent. Resources closing...\n", 10s))
        << output_without_flood(program->output());
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0)
        << output_without_flood(program->output()) << program->errors();
    // An addon that never ends outlives the program: the test ends what it started (exec keeps
    // the shell's process id).
    const std::string started = testing_support::read_file(addon / "started");
    const pid_t pid = std::atoi(started.c_str());
    std::error_code gone;
    if (pid > 0 && fs::exists("/proc/" + std::to_string(pid), gone) &&
        testing_support::read_file("/proc/" + std::to_string(pid) + "/cmdline")
            .starts_with("sleep"))
        kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddonFaultTest,
                         ::testing::Values(AddonCase{"FloodsLines", "yes | head -c 50M"},
                                           AddonCase{"OneEndlessLine", "yes | tr -d '\\n'"},
                                           AddonCase{"NeverEnds", "echo waiting; exec sleep 1000"},
                                           AddonCase{"ClosesItsOutputAndStays",
                                                     "exec >&- 2>&-; exec sleep 1000"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// How the program is asked to end, or is ended, while a thirty-second hold of shift runs.
struct EndCase {
    const char* name;
    int sig;     // 0: the window's close button
    int status;  // the program's exit status (128 + the signal that ended it)
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class HoldAtEndTest : public SpokenFaultTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(HoldAtEndTest, NoKeyStaysDownAndNoBindingStaysAfterTheProgramEnds) {
    const auto keymap_before = testing_support::keymap_on_server();
    // é and € are not on the test display's keymap: typing them binds two spare key codes.
    ASSERT_NO_FATAL_FAILURE(start_and_say_jump("type:é€, hold:30:shift"));
    const int shift = testing_support::keycode_on_server("Shift_L");
    ASSERT_TRUE(testing_support::poll_until(
        [&] { return testing_support::keys_down_on_server() == std::vector<int>{shift}; }, 20s))
        << program->output();
    ASSERT_EQ(
        testing_support::keymap_changes(keymap_before, testing_support::keymap_on_server()).size(),
        2u);
    if (GetParam().sig != 0)
        program->signal(GetParam().sig);
    else
        ASSERT_TRUE(testing_support::ask_window_to_close(window));
    // (The program's standard error is also its key guardian's: the wait ends once both have.)
    EXPECT_EQ(program->wait(20s), GetParam().status) << program->output() << program->errors();
    const auto ended_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(testing_support::poll_until(
        [] { return testing_support::keys_down_on_server().empty(); }, 10s))
        << program->output();
    EXPECT_TRUE(testing_support::poll_until(
        [&] { return testing_support::keymap_on_server() == keymap_before; }, 10s))
        << "still bound: "
        << testing::PrintToString(
               testing_support::keymap_changes(keymap_before, testing_support::keymap_on_server()));
    std::printf(
        "all undone %.1f ms after the program's end was seen\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ended_at)
            .count());
    const std::string guardian_line =
        "brenvale-guardian: Brenvale ended without letting go of its keys: released 1 key and 0 "
        "mouse buttons, removed 2 key bindings\n";
    if (GetParam().status == 0) {
        EXPECT_THAT(program->errors(), testing::Not(HasSubstr("brenvale-guardian")));
    } else {
        EXPECT_THAT(program->errors(), HasSubstr(guardian_line));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldAtEndTest,
                         ::testing::Values(EndCase{"WindowClosed", 0, 0},
                                           EndCase{"Sigterm", SIGTERM, 0},
                                           EndCase{"Sigint", SIGINT, 0},
                                           EndCase{"Sigkill", SIGKILL, 128 + SIGKILL},
                                           EndCase{"Sigabrt", SIGABRT, 128 + SIGABRT}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The speech model damaged while the program runs (graph/HCLr.fst cut short): the next start of
// listening checks the changed files before a recognizer is made on them, shows the "Model
// Error" box naming the file, and the listener stops the normal way instead of the program
// crashing.
TEST(DamagedModelWhileRunningTest, TheNextStartShowsTheBoxAndTheListenerStops) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale");
    const fs::path model = dir / "model" / "test-model";
    fs::remove(model);
    fs::copy(program_e2e::kModel, model, fs::copy_options::recursive);
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
    RunningProgram program(dir / "brenvale", {});
    const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
    ASSERT_TRUE(window.has_value()) << program.output() << program.errors();
    ASSERT_TRUE(program.wait_for_output("Vosk model loaded successfully.\n", 10s));
    fs::resize_file(model / "graph" / "HCLr.fst", 300);

    ASSERT_TRUE(testing_support::press_key_in_window(*window, "space"));  // Start Listening
    ASSERT_TRUE(
        program.wait_for_output("ERROR: The speech model cannot be used: the speech library "
                                "cannot read graph/HCLr.fst and crashed (signal 11) while "
                                "making a recognizer on it. Cannot start.\n",
                                30s))
        << program.output();
    ASSERT_TRUE(testing_support::wait_for_window(program.pid(), "Model Error", 30s).has_value())
        << program.output() << program.errors();
    ASSERT_TRUE(program.wait_for_output("🛑 Stop signal sent. Resources closing...\n", 30s))
        << program.output();
    EXPECT_THAT(program.output(), testing::Not(HasSubstr("Listening for:")));
    EXPECT_THAT(program.errors(), HasSubstr("Model Error: The speech model 'test-model' cannot be "
                                            "used.\nThe speech library cannot read "
                                            "graph/HCLr.fst"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
}

}  // namespace

using program_e2e::lines_starting_with;

// Standard output is a pipe that stops being read: an addon floods it, and still the program
// hears the next keyword, plays its macro and takes a key in its window; the window's log area
// has every line. Once the pipe is read again it says how many lines it left out, and the
// program ends as asked.
TEST(UnreadOutputTest, AnOutputNobodyReadsHoldsUpNeitherListeningNorMacrosNorTheWindow) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale_e2e");
    write_file(dir / "config" / "profiles.ini", "[Faults]\njump = a\nfire = addon:flood:()\n");
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
    // 4000 lines of 400 characters: more than the pipe and the program's queue for it hold
    // (1.6 MB), and fewer than the log area keeps (each shows with a blank line after it).
    constexpr int kFloodLines = 4000;
    const std::string kFloodLine = " Addon(flood): flood";  // as the log shows each
    write_file(dir / "addons" / "flood" / "init.ini",
               "[DEFAULT]\nrun_cmd = bash\nrun_target = run.sh\n");
    write_file(dir / "addons" / "flood" / "run.sh",
               "line=$(printf 'flood%395s' '')\nfor ((i = 0; i < " + std::to_string(kFloodLines) +
                   "; i++)); do echo \"$line\"; done\n");
    const fs::path report_file = dir / "report";
    testing_support::ProgramWithUnreadOutput program(
        dir / "brenvale_e2e", dir / "errors",
        {{"BRENVALE_TEST_REPORT_FILE", report_file.string()}});
    const auto report = [&] {
        return program_e2e::launcher_report(program.pid(), [&] {
            std::error_code missing;
            return fs::exists(report_file, missing) ? testing_support::read_file(report_file)
                                                    : std::string();
        });
    };
    const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
    ASSERT_TRUE(window.has_value()) << testing_support::read_file(dir / "errors");
    ASSERT_TRUE(testing_support::press_key_in_window(*window, "space"));
    ASSERT_TRUE(program.read_until("🎙️ Listening for: 'jump', 'fire'\n", 30s))
        << program.output();

    // From here on nobody reads standard output.
    const auto speak = [](const std::string& words) {
        RunningProgram speech(
            "bash", {program_e2e::kSpeakScript.string(), "--mic", program_e2e::kRig.string(),
                     "--lead", "0.3", "--trail", "0.5", words});
        return speech.wait(90s) == 0;
    };
    ASSERT_TRUE(speak("fire"));
    std::optional<program_e2e::LauncherReport> seen;
    ASSERT_TRUE(testing_support::poll_until(
        [&] {
            seen = report();
            return seen && lines_starting_with(seen->log_area, kFloodLine) == kFloodLines &&
                   seen->log_area.find(" Command complete.") != std::string::npos;
        },
        60s, 200ms))
        << (seen ? std::to_string(lines_starting_with(seen->log_area, kFloodLine)) +
                       " flood lines\n" +
                       seen->log_area.substr(
                           seen->log_area.size() > 3000 ? seen->log_area.size() - 3000 : 0)
                 : std::string("no report"));

    // A keyword and its macro, at another program's window.
    RunningProgram recorder(program_e2e::kKeyRecorder, {"300"});
    ASSERT_TRUE(recorder.wait_for_output("ready\n", 20s)) << recorder.errors();
    ASSERT_TRUE(speak("jump"));
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            const auto events = program_e2e::key_events(recorder.output());
            return program_e2e::count(events, "press a") == 1 &&
                   program_e2e::count(events, "release a") == 1;
        },
        20s, 50ms))
        << recorder.output();

    // The window takes its Start/Stop key.
    ASSERT_TRUE(testing_support::press_key_in_window(*window, "space"));
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            seen = report();
            return seen && seen->log_area.find("🛑 Stop signal sent. Resources closing...") !=
                               std::string::npos;
        },
        20s, 100ms));
    ASSERT_TRUE(seen.has_value());
    EXPECT_THAT(seen->log_area, HasSubstr(" 🎮 Executing: a"));

    // Read again: the count of the lines left out, and an ending as asked.
    program.read_everything();
    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << testing_support::read_file(dir / "errors");
    // The flood lines that reached it and those counted as left out make up the flood (other
    // lines may have been left out too).
    const std::string out = program.output();
    const std::string count_line = "Warning: Standard output was not being read: ";
    long left_out = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(count_line))
            left_out += std::stol(line.substr(count_line.size()));
    }
    const int shown = lines_starting_with(out, kFloodLine);
    EXPECT_GT(left_out, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_LT(shown, kFloodLines);
    EXPECT_GE(shown + left_out, kFloodLines);
}
