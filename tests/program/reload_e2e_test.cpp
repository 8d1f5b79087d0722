// Saving the profiles file while the program listens: the file is reloaded, the listener comes
// back with the new keywords, a new keyword works and a removed one no longer does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/program/e2e_steps.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

using program_e2e::kKeyRecorder;
using program_e2e::kModel;
using program_e2e::kRig;
using program_e2e::kSpeakScript;

// Lays out the program with the test model and `profiles_text`, terms accepted and the update
// check done, so it opens its main window straight away.
void lay_out(const TempDir& dir, const std::string& profiles_text) {
    testing_support::lay_out_resource_folder(dir.path(), "test-model");
    fs::create_directory_symlink(kModel, dir / "model" / "test-model");
    write_file(dir / "config" / "profiles.ini", profiles_text);
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
}

void speak(const std::string& words) {
    RunningProgram speech("bash", {kSpeakScript.string(), "--mic", kRig.string(), "--lead", "0.3",
                                   "--trail", "0.8", words});
    ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
}

TEST(ReloadE2E, SavingTheProfilesFileWhileListeningSwapsTheKeywords) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    testing_support::lay_out_resource_folder(dir.path(), "test-model");
    fs::create_directory_symlink(kModel, dir / "model" / "test-model");
    const fs::path profiles = dir / "config" / "profiles.ini";
    write_file(profiles, "[Space Trader]\njump = a\n");
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());

    RunningProgram program(dir / "brenvale", {});
    ASSERT_NO_FATAL_FAILURE(
        program_e2e::start_listening(program, "🎙️ Listening for: 'jump'\n"));

    // The user's editor saves the file by writing a new one and renaming it over the old one.
    program_e2e::save_as_editors_do(profiles, "[Space Trader]\nfire = f\n");

    ASSERT_TRUE(program.wait_for_output(
        "🔔 File change detected: profiles.ini. Reloading configuration...\n", 20s))
        << program.output();
    ASSERT_TRUE(program.wait_for_output(
        "Configuration reloaded. Active Profile: Space Trader (1 commands)\n"
        "Restarting listener to apply new macros...\n",
        20s))
        << program.output();
    // 750 ms after the stop the listener is back with the new keyword list.
    ASSERT_TRUE(program.wait_for_output("🎙️ Listening for: 'fire'\n", 30s))
        << program.output();
    EXPECT_THAT(program.output(), HasSubstr("🛑 Stop signal sent. Resources closing..."));

    speak("jump");
    speak("fire");
    ASSERT_TRUE(program.wait_for_output(" 🎮 Executing: f\n", 30s)) << program.output();
    // The removed keyword, spoken first, was not heard as a command.
    EXPECT_THAT(program.output(), Not(HasSubstr("Detected: 'jump'")));
    EXPECT_THAT(program.output(), Not(HasSubstr("Executing: a")));

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
}

TEST(ReloadE2E, TheReloadErrorBoxLeavesTheFocusWithTheUsersWindow) {
    TempDir dir;
    lay_out(dir, "[Space Trader]\njump = a\n");
    RunningProgram program(dir / "brenvale", {});
    ASSERT_TRUE(testing_support::wait_for_window(program.pid(), "Brenvale", 60s).has_value())
        << program.output() << program.errors();

    // Another application has the keyboard focus, as a game would.
    RunningProgram recorder(kKeyRecorder, {"300"});
    ASSERT_TRUE(recorder.wait_for_output("ready\n", 20s)) << recorder.errors();
    const std::string focused = testing_support::focused_window();
    ASSERT_FALSE(focused.empty());

    // A save that breaks the file raises the box while the user plays.
    write_file(dir / "config" / "profiles.ini", "[Space Trader]\njump = a\njump = b\n");
    ASSERT_TRUE(program.wait_for_output(
        "ERROR: Reload failed. profiles.ini is likely empty or corrupt.\n", 20s))
        << program.output();
    const auto box = testing_support::wait_for_window(program.pid(), "Reload Error", 30s);
    ASSERT_TRUE(box.has_value()) << program.output() << program.errors();
    // The window manager has mapped the box and has handed it the focus, or not, by now.
    ASSERT_TRUE(testing_support::window_manager_round_trip(30s));
    EXPECT_EQ(testing_support::focused_window(), focused);
    EXPECT_THAT(recorder.output(), Not(HasSubstr("focus-lost"))) << recorder.output();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
}

// How many times `text` stands in `output`.
int occurrences(const std::string& output, const std::string& text) {
    int found = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++found;
    return found;
}

// Three saves that break the file leave one "Reload Error" box, and the main window's Start/Stop
// button takes clicks while the box is open and after it is closed.
TEST(ReloadE2E, FailedSavesLeaveOneBoxAndTheStopButtonKeepsWorking) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale_e2e");
    write_file(dir / "config" / "profiles.ini", "[Space Trader]\njump = a\n");
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
    RunningProgram program(dir / "brenvale_e2e", {});
    const std::string listening = "🎙️ Listening for: 'jump'\n";
    ASSERT_NO_FATAL_FAILURE(program_e2e::start_listening(program, listening));
    const auto report = program_e2e::launcher_report(program);
    ASSERT_TRUE(report.has_value() && report->toggle_button.has_value()) << program.output();
    const std::pair<int, int> button = *report->toggle_button;

    const std::string failed = "ERROR: Reload failed. profiles.ini is likely empty or corrupt.\n";
    for (int save = 1; save <= 3; ++save) {
        // The entry "jump" twice, the second time on another line each save.
        write_file(dir / "config" / "profiles.ini",
                   "[Space Trader]\njump = a\n" + std::string(save, '\n') + "jump = b\n");
        ASSERT_TRUE(testing_support::poll_until(
            [&] { return occurrences(program.output(), failed) >= save; }, 20s))
            << program.output();
    }
    const auto box = testing_support::wait_for_window(program.pid(), "Reload Error", 30s);
    ASSERT_TRUE(box.has_value()) << program.output() << program.errors();

    // "Stop Listening" takes a click while the box is open.
    const std::string stopped = "🛑 Stop signal sent. Resources closing...\n";
    ASSERT_TRUE(program_e2e::click_at(button));
    ASSERT_TRUE(program.wait_for_output(stopped, 20s)) << program.output();
    // The click came after every box request of the three reloads; the window manager has
    // handled them all by now.
    ASSERT_TRUE(testing_support::window_manager_round_trip(30s));
    EXPECT_EQ(testing_support::windows_titled(program.pid(), "Reload Error").size(), 1u);

    // The box closed with its OK; the button starts and stops again.
    ASSERT_TRUE(testing_support::press_key_in_window(*box, "Return"));
    ASSERT_TRUE(testing_support::poll_until(
        [&] { return testing_support::windows_titled(program.pid(), "Reload Error").empty(); },
        20s));
    const int started_before = occurrences(program.output(), listening);
    ASSERT_TRUE(program_e2e::click_toggle_button_when_enabled(program));
    ASSERT_TRUE(testing_support::poll_until(
        [&] { return occurrences(program.output(), listening) > started_before; }, 20s))
        << program.output();
    const int stopped_before = occurrences(program.output(), stopped);
    ASSERT_TRUE(program_e2e::click_toggle_button_when_enabled(program));
    ASSERT_TRUE(testing_support::poll_until(
        [&] { return occurrences(program.output(), stopped) > stopped_before; }, 20s))
        << program.output();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
}

// Macro threads are not awaited at the end: the process ends with status 0 while one still
// presses keys, and nothing runs on state the ending has taken down (the sanitizer builds run
// this too).
TEST(ReloadE2E, ClosingWhileARepeatRunsEndsWithStatusZero) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    lay_out(dir, "[Space Trader]\njump = repeat:50:0.1:0:(a)\n");
    RunningProgram program(dir / "brenvale", {});
    ASSERT_NO_FATAL_FAILURE(
        program_e2e::start_listening(program, "🎙️ Listening for: 'jump'\n"));
    RunningProgram recorder(kKeyRecorder, {"300"});
    ASSERT_TRUE(recorder.wait_for_output("ready\n", 20s)) << recorder.errors();

    speak("jump");
    ASSERT_TRUE(program.wait_for_output("🎙️ Detected: 'jump'\n", 20s)) << program.output();
    // The repeat has begun pressing keys.
    ASSERT_TRUE(recorder.wait_for_output("press ", 20s)) << recorder.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
    EXPECT_THAT(program.output(), Not(HasSubstr(" Command complete.\n")));
}

}  // namespace
