// The whole program as a user meets it: the built executable in a resource folder of its own,
// started on the test display with the virtual microphone as its default input (tests/rig). The
// user presses "Start Listening", says a keyword, the bound key reaches the window that has the
// focus, and the program is closed by the system's request to end (SIGTERM), which closes its
// window like the user would: exit status 0 and the settings saved. Also listening started at
// launch by the options file. Also push-to-talk, in both modes at once: two copies of the program
// on the same microphone, one holding f13 and one toggled by f14.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/program/e2e_steps.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ProgramE2E, ASpokenKeywordPressesItsKeyAndClosingTheWindowSavesTheSettings) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale");
    // Terms accepted before, update check done just now: the window comes up at once.
    const long long postponed = static_cast<long long>(std::time(nullptr));
    write_file(dir / "config" / "settings.json",
               program_e2e::settings_text("null", 2048, postponed));

    RunningProgram program(dir / "brenvale", {});
    const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
    ASSERT_TRUE(window.has_value()) << "the main window did not appear:\n"
                                    << program.output() << program.errors();
    program_e2e::Microphone mic;
    ASSERT_NO_FATAL_FAILURE(program_e2e::find_default_microphone(program.output(), &mic));

    ASSERT_NO_FATAL_FAILURE(program_e2e::speak_jump_then_end(program, *window, mic, 2048));
    EXPECT_EQ(testing_support::read_file(dir / "config" / "settings.json"),
              program_e2e::settings_text(mic.index, 2048, postponed));
}

// With "start_listening_at_launch" on, the program listens once its window is up, with no
// button pressed; a warning about the options file comes once the window's log shows it.
TEST(ProgramE2E, WithStartListeningAtLaunchOnTheProgramListensWithoutAClick) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale");
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
    write_file(dir / "config" / "options.json",
               "{\"start_listening_at_launch\": true, \"key_press_time\": \"long\"}");

    RunningProgram program(dir / "brenvale", {});
    ASSERT_TRUE(program.wait_for_output("🎙️ Listening for: 'stop listening', 'jump'\n", 60s))
        << program.output() << program.errors();
    const std::string out = program.output();
    const auto window_up = out.find("File watcher started on directory: ");
    const auto warning = out.find("Warning: Option \"key_press_time\" in ");
    const auto launch =
        out.find("Starting to listen at launch (\"start_listening_at_launch\" is on).");
    ASSERT_NE(window_up, std::string::npos) << out;
    ASSERT_NE(warning, std::string::npos) << out;
    ASSERT_NE(launch, std::string::npos) << out;
    EXPECT_LT(window_up, warning) << out;
    EXPECT_LT(warning, launch) << out;
    EXPECT_TRUE(testing_support::wait_for_window(program.pid(), "Brenvale", 30s).has_value());

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
    // The options file is the user's: read, never rewritten by the start.
    EXPECT_EQ(testing_support::read_file(dir / "config" / "options.json"),
              "{\"start_listening_at_launch\": true, \"key_press_time\": \"long\"}");
}

// Counts `line` in a program's output.
long lines(const RunningProgram& program, const std::string& line) {
    const std::string out = program.output();
    long n = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++n;
    return n;
}

void xdotool(const std::vector<std::string>& args) {
    RunningProgram tool("xdotool", args);
    ASSERT_EQ(tool.wait(20s), 0) << tool.errors();
}

// "jump" into the microphone after `lead` seconds of silence, then 0.5 s of silence.
void say_jump(const char* lead = "0.3") {
    RunningProgram speech(
        "bash", {program_e2e::kSpeakScript.string(), "--mic", program_e2e::kRig.string(), "--lead",
                 lead, "--trail", "0.5", "jump"});
    ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
}

// With push-to-talk on, a keyword fires only while listening is open: in hold mode while the key
// (pressed by XTest) is held, in toggle mode between two presses. The two programs hear the same
// words; each keeps its own key. Each program hears its sound in order, so a detection of the last
// "jump" shows that the one before it, said while closed, has been heard, and started nothing.
TEST(ProgramE2E, PushToTalkHearsOnlyWhileTheKeyIsHeldOrToggledOpen) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    // Xvfb's keymap has no F13 and F14: on it, as on a keyboard that has them, they come as keys
    // of their own.
    testing_support::KeymapBinding f13("F13");
    testing_support::KeymapBinding f14("F14");
    ASSERT_NE(f13.code(), 0);
    ASSERT_NE(f14.code(), 0);
    struct Copy {
        TempDir dir;
        const char* mode;
        const char* key;
        const char* bound;  // the key "jump" presses
        std::unique_ptr<RunningProgram> program;
    };
    Copy copies[] = {{TempDir(), "hold", "f13", "a", nullptr},
                     {TempDir(), "toggle", "f14", "b", nullptr}};
    for (Copy& c : copies) {
        program_e2e::lay_out_program_folder(c.dir.path(), "brenvale");
        write_file(c.dir / "config" / "profiles.ini",
                   std::string("[Space Trader]\njump = ") + c.bound + "\n");
        write_file(c.dir / "config" / "settings.json", program_e2e::accepted_settings_text());
        write_file(c.dir / "config" / "options.json", std::string("{\"push_to_talk\": \"") +
                                                          c.mode + "\", \"push_to_talk_key\": \"" +
                                                          c.key + "\"}");
        c.program =
            std::make_unique<RunningProgram>(c.dir / "brenvale", std::vector<std::string>{});
    }
    // Both windows are up and placed before a key goes to either: a window that appears later
    // takes the focus from the other one, and the key with it.
    for (Copy& c : copies)
        ASSERT_TRUE(testing_support::wait_for_window(c.program->pid(), "Brenvale", 60s).has_value())
            << c.program->output() << c.program->errors();
    ASSERT_TRUE(testing_support::window_manager_round_trip(30s));
    for (Copy& c : copies) {
        ASSERT_NO_FATAL_FAILURE(
            program_e2e::start_listening(*c.program, "🎙️ Listening for: 'jump'\n"));
        ASSERT_TRUE(c.program->wait_for_output(
            std::string("Push-to-talk: ") + c.mode + " " + c.key + "\n", 30s))
            << c.program->output();
    }
    RunningProgram recorder(program_e2e::kKeyRecorder, {"300"});
    ASSERT_TRUE(recorder.wait_for_output("ready\n", 20s)) << recorder.errors();
    const std::string detected = "🎙️ Detected: 'jump'\n";
    auto both_detected = [&](long n) {
        for (Copy& c : copies)
            ASSERT_TRUE(testing_support::poll_until(
                [&] { return lines(*c.program, detected) >= n; }, 30s, 20ms))
                << c.mode << " did not fire " << n << " times:\n"
                << c.program->output();
    };

    // Open: f13 held, f14 pressed once.
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "F13"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "F14"}));
    ASSERT_NO_FATAL_FAILURE(say_jump());
    ASSERT_NO_FATAL_FAILURE(both_detected(1));
    // Closed: f13 up, f14 pressed again. The word comes well after the release delay (0.3 s)
    // and the buffer of sound (0.26 s) that holds the closing, which the recognizer still gets.
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "F13"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "F14"}));
    ASSERT_NO_FATAL_FAILURE(say_jump("1.5"));
    // Open again.
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "F13"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "F14"}));
    ASSERT_NO_FATAL_FAILURE(say_jump());
    ASSERT_NO_FATAL_FAILURE(both_detected(2));
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "F13"}));

    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            const auto events = program_e2e::key_events(recorder.output());
            return program_e2e::count(events, "release a") >= 2 &&
                   program_e2e::count(events, "release b") >= 2;
        },
        20s, 50ms))
        << recorder.output();
    for (Copy& c : copies) {
        c.program->signal(SIGTERM);
        EXPECT_EQ(c.program->wait(30s), 0) << c.program->output() << c.program->errors();
        EXPECT_EQ(lines(*c.program, detected), 2) << c.program->output();
    }
    const auto events = program_e2e::key_events(recorder.output());
    for (const char* key : {"a", "b"}) {
        EXPECT_EQ(program_e2e::count(events, std::string("press ") + key), 2) << recorder.output();
        EXPECT_EQ(program_e2e::count(events, std::string("release ") + key), 2)
            << recorder.output();
    }
}

}  // namespace
