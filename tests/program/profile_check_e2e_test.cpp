// The profile check in the running program: a profiles file saved with a typo while the program
// listens shows a warning with the typo's line in the window's log, and the reload goes on as
// ever; a report of many warnings comes as one block after the reload's own lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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
using testing::Not;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

// The text the window's log area shows now (the test launcher prints it on SIGUSR1).
std::string log_area_text(RunningProgram& program) {
    const std::size_t seen = program.output().size();
    program.signal(SIGUSR1);
    std::string text;
    testing_support::poll_until(
        [&] {
            const std::string out = program.output();
            const std::size_t begin = out.find("LOG AREA BEGIN\n", seen);
            if (begin == std::string::npos)
                return false;
            const std::size_t end = out.find("\nLOG AREA END\n", begin);
            if (end == std::string::npos)
                return false;
            text = out.substr(begin + 15, end - begin - 15);
            return true;
        },
        20s);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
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

    // A save with a typo on each of 300 lines: the report comes as one block after the reload's
    // lines, never among the listener's stop and restart lines.
    std::string many = "[General]\nstop listening = <stop>\n\n[Space Trader]\n";
    for (int i = 0; i < 300; ++i)
        many += "word" + std::to_string(i) + " = spcae\n";
    const std::size_t before_save = program.output().size();
    program_e2e::save_as_editors_do(profiles, many);
    ASSERT_TRUE(testing_support::poll_until(
        [&] { return program.output().find("Profile check: ", before_save) != std::string::npos; },
        60s))
        << program.output().substr(before_save);
    ASSERT_TRUE(testing_support::poll_until(
        [&] {
            return program.output().find("🎙️ Listening for: 'stop listening', 'word0'",
                                         before_save) != std::string::npos;
        },
        30s))
        << program.output().substr(before_save);
    const std::vector<std::string> lines = lines_of(program.output().substr(before_save));
    const std::vector<std::string> stop_block = {
        "Restarting listener to apply new macros...", std::string(45, '-'),
        "🛑 Stop signal sent. Resources closing...", std::string(45, '-')};
    EXPECT_THAT(lines, testing::IsSupersetOf(stop_block));
    std::size_t first_warning = lines.size(), summary = lines.size(), closed = lines.size();
    int summed = -1;
    std::size_t restart = lines.size(), reopened = lines.size();
    int warnings = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("⚠️")) {
            first_warning = std::min(first_warning, i);
            ++warnings;
        }
        if (lines[i].starts_with("Profile check: ")) {
            summary = i;
            summed = std::stoi(lines[i].substr(15));
        }
        if (lines[i] == "Worker thread successfully closed PortAudio stream.")
            closed = i;
        if (lines[i] == stop_block[0])
            restart = i;
        if (lines[i].starts_with("✅ Audio stream reinitialized"))
            reopened = i;
    }
    // The warnings (at least one per line with a typo) and their summary line, one line after
    // another.
    ASSERT_GE(warnings, 300) << program.output().substr(before_save);
    EXPECT_EQ(summed, warnings);
    EXPECT_EQ(summary, first_warning + static_cast<std::size_t>(warnings))
        << program.output().substr(before_save);
    // The reload's sequences stay whole, and the report comes after the old listener's last line.
    ASSERT_LT(restart + 4, lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(restart),
                                       lines.begin() + static_cast<long>(restart) + 4),
              stop_block);
    EXPECT_EQ(lines[restart + 4], "Worker thread successfully closed PortAudio stream.");
    EXPECT_GT(first_warning, closed);
    ASSERT_LT(reopened + 3, lines.size());
    EXPECT_EQ(lines[reopened + 1], std::string(45, '-'));
    EXPECT_TRUE(lines[reopened + 2].starts_with("🎙️ Listening for: "));
    EXPECT_EQ(lines[reopened + 3], std::string(45, '-'));

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
}

}  // namespace
