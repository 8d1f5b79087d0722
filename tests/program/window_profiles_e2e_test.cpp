// Profiles that follow the window in front, with the whole program on the test display (openbox
// keeps _NET_ACTIVE_WINDOW) and the virtual microphone: while it listens, windows of other
// programs are brought to the front with xdotool as a user's click would, and the profile whose
// rule matches a window's program name, class or title becomes active, with its keywords heard
// at once; a window no rule matches, and the program's own window, leave the profile as it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A window of another program: a key recorder, which logs the keys that reach it.
struct GameWindow {
    std::unique_ptr<RunningProgram> recorder;
    std::string id;
};

GameWindow open_window(const fs::path& executable, const std::vector<std::string>& args,
                       const std::string& title) {
    GameWindow w;
    std::vector<std::string> all{"300"};
    all.insert(all.end(), args.begin(), args.end());
    w.recorder = std::make_unique<RunningProgram>(executable, all);
    EXPECT_TRUE(w.recorder->wait_for_output("ready\n", 20s)) << w.recorder->errors();
    w.id = testing_support::wait_for_window(w.recorder->pid(), title, 20s).value_or("");
    EXPECT_FALSE(w.id.empty()) << executable;
    return w;
}

// Brings the window to the front as a click on it would (the window manager's activation).
void activate(const GameWindow& w) {
    int status = -1;
    testing_support::run_command({"xdotool", "windowactivate", "--sync", w.id}, &status);
    ASSERT_EQ(status, 0) << w.id;
}

// Says `keyword` into the microphone, its sound beginning `lead_s` seconds from now.
void speak(const std::string& keyword, const std::string& lead_s) {
    RunningProgram speech("bash", {kSpeakScript.string(), "--mic", kRig.string(), "--lead", lead_s,
                                   "--trail", "0.5", keyword});
    ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
}

std::string saved_profile(const fs::path& settings_file) {
    const std::string text = testing_support::read_file(settings_file);
    const std::string key = "\"active_profile\": \"";
    const auto at = text.find(key);
    if (at == std::string::npos)
        return "";
    const auto from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

TEST(WindowProfilesE2E, TheWindowInFrontChoosesTheProfileWhileListening) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    testing_support::lay_out_resource_folder(dir.path(), "test-model");
    fs::create_directory_symlink(kModel, dir / "model" / "test-model");
    write_file(dir / "config" / "profiles.ini",
               "[General]\nstop listening = <stop>\n\n"
               "[Space Trader]\njump = a\n\n[Pilot]\nfire = f\n\n[Freighter]\nmap = m\n\n"
               "[Miner]\nscan = s\n");
    write_file(dir / "config" / "settings.json", program_e2e::accepted_settings_text());
    // By program name, by class, by title; the last rule names the program's own window.
    write_file(dir / "config" / "options.json",
               "{\"window_profiles\": ["
               "{\"match\": \"PilotGame\", \"profile\": \"Pilot\"}, "
               "{\"match\": \"FreighterClass\", \"profile\": \"Freighter\"}, "
               "{\"match\": \"mining station\", \"profile\": \"Miner\"}, "
               "{\"match\": \"Brenvale\", \"profile\": \"Pilot\"}]}");

    // The games' windows are there before the program starts. One is a program whose file is
    // named pilotgame.
    fs::create_directories(dir / "games");
    fs::copy_file(kKeyRecorder, dir / "games" / "pilotgame");
    const GameWindow by_program = open_window(dir / "games" / "pilotgame", {}, "key recorder");
    const GameWindow by_class =
        open_window(kKeyRecorder, {"--class", "freighterclass"}, "key recorder");
    const GameWindow by_title =
        open_window(kKeyRecorder, {"--title", "Mining Station 4"}, "Mining Station 4");
    const GameWindow no_rule = open_window(kKeyRecorder, {}, "key recorder");
    ASSERT_FALSE(HasFailure());

    // Listening starts in the program's own window, which the rule "Brenvale" names: its coming
    // to the front switches nothing.
    RunningProgram program(dir / "brenvale", {});
    ASSERT_NO_FATAL_FAILURE(
        program_e2e::start_listening(program, "🎙️ Listening for: 'stop listening', 'jump'\n"));

    struct Switch {
        const GameWindow* window;
        const char* rule;
        const char* profile;
        const char* keyword;
        const char* key;
    };
    const Switch switches[] = {
        {&by_program, "PilotGame", "Pilot", "fire", "f"},
        {&by_class, "FreighterClass", "Freighter", "map", "m"},
        {&by_title, "mining station", "Miner", "scan", "s"},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.profile);
        ASSERT_NO_FATAL_FAILURE(activate(*s.window));
        ASSERT_TRUE(program.wait_for_output("matches the window rule '" + std::string(s.rule) +
                                                "'\nProfile updated to: " + s.profile +
                                                " (2 commands)\n",
                                            20s))
            << program.output();
        // The keyword comes 150 ms after the profile became active.
        ASSERT_NO_FATAL_FAILURE(speak(s.keyword, "0.15"));
        ASSERT_TRUE(program.wait_for_output(
            "🎙️ Listening for: 'stop listening', '" + std::string(s.keyword) + "'\n", 20s))
            << program.output();
        ASSERT_TRUE(
            program.wait_for_output("🎙️ Detected: '" + std::string(s.keyword) + "'\n", 20s))
            << program.output();
        EXPECT_TRUE(testing_support::poll_until(
            [&] {
                return program_e2e::count(program_e2e::key_events(s.window->recorder->output()),
                                          std::string("release ") + s.key) == 1;
            },
            20s, 50ms))
            << s.window->recorder->output() << program.output();
        EXPECT_EQ(saved_profile(dir / "config" / "settings.json"), s.profile);
    }

    // A window no rule matches leaves the profile: its keyword still reaches that window.
    ASSERT_NO_FATAL_FAILURE(activate(no_rule));
    ASSERT_NO_FATAL_FAILURE(speak("scan", "0.15"));
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            return program_e2e::count(program_e2e::key_events(no_rule.recorder->output()),
                                      "release s") == 1;
        },
        20s, 50ms))
        << no_rule.recorder->output() << program.output();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
    const std::string out = program.output();
    // Three switches, each by its window, each a swap of the recognizer: no restart.
    EXPECT_EQ(program_e2e::lines_starting_with(out, "Profile updated to: "), 3) << out;
    EXPECT_EQ(program_e2e::lines_starting_with(out, "Window in front: "), 3) << out;
    EXPECT_THAT(out, HasSubstr("Window in front: 'key recorder' (program pilotgame, class "
                               "key_recorder/KeyRecorder) matches the window rule 'PilotGame'"));
    EXPECT_THAT(out, Not(HasSubstr("🛑 Stop signal sent.")));
    EXPECT_EQ(saved_profile(dir / "config" / "settings.json"), "Miner");
}

}  // namespace
