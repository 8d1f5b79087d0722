// The whole program as a user meets it: the built executable in a resource folder of its own,
// started on the test display with the virtual microphone as its default input (tests/rig). The
// user presses "Start Listening", says a keyword, the bound key reaches the window that has the
// focus, and the program is closed by the system's request to end (SIGTERM), which closes its
// window like the user would: exit status 0 and the settings saved.

#include <gtest/gtest.h>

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

}  // namespace
