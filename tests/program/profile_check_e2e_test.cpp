// The profile check in the running program: a profiles file saved with a typo while the program
// listens shows a warning with the typo's line in the window's log, and the reload goes on as
// ever.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/program/e2e_steps.h"
#include "tests/support/poll.h"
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

// The text the window's log area shows now.
std::string log_area_text(RunningProgram& program) {
    const auto report = program_e2e::launcher_report(program);
    return report ? report->log_area : std::string();
}

TEST(ProfileCheckE2E, ATypoSavedWhileListeningIsWarnedAboutWithItsLineInTheWindowsLog) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale_e2e");
    const fs::path profiles = dir / "config" / "profiles.ini";
    write_file(profiles, "[General]\nstop listening = <stop>\n\n[Space Trader]\njump = a\n");
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());

    RunningProgram program(dir / "brenvale_e2e", {});
    ASSERT_NO_FATAL_FAILURE(
        program_e2e::start_listening(program, "🎙️ Listening for: 'stop listening', 'jump'\n"));
    // The file at start has nothing to warn about.
    EXPECT_THAT(log_area_text(program), Not(HasSubstr("⚠️")));

    // The user's editor saves the file with a typo on line 6.
    program_e2e::save_as_editors_do(
        profiles, "[General]\nstop listening = <stop>\n\n[Space Trader]\njump = a\nfire = spcae\n");

    const std::string warning =
        "⚠️ [Space Trader] line 6, 'fire': 'spcae' is not a key name (did you mean 'space'?)";
    ASSERT_TRUE(program.wait_for_output(warning + "\n", 30s)) << program.output();
    std::string shown;
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            shown = log_area_text(program);
            return shown.find(warning + "\n") != std::string::npos &&
                   shown.find("Profile check: 1 warning in 1 profile\n") != std::string::npos;
        },
        30s))
        << shown;
    // The reload itself is unchanged: the new keywords load, typo and all.
    EXPECT_THAT(shown, HasSubstr("Configuration reloaded. Active Profile: Space Trader (3 "
                                 "commands)\nRestarting listener to apply new macros..."));
    ASSERT_TRUE(
        program.wait_for_output("🎙️ Listening for: 'stop listening', 'jump', 'fire'\n", 30s))
        << program.output();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
}

}  // namespace
