// The whole program as a user meets it: the built executable in a resource folder of its own,
// started on the test display with the virtual microphone as its default input (tests/rig). The
// user presses "Start Listening", says a keyword, the bound key reaches the window that has the
// focus, and the program is closed by the system's request to end (SIGTERM), which closes its
// window like the user would: exit status 0 and the settings saved. Also listening started at
// launch by the options file.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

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

}  // namespace
