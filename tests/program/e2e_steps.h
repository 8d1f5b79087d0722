#pragma once

// Steps the whole-program tests share: the profiles and settings files in the program's own form,
// and the road from "Start Listening" through a spoken keyword to the key at another
// application's window and the program's end on SIGTERM.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/key_log.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/rig_slot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace program_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kModel = BRENVALE_TEST_MODEL_DIR;
inline const fs::path kRig = testing_support::vmic_dir();
inline const fs::path kSpeakScript = BRENVALE_SPEAK_SCRIPT;
inline const fs::path kKeyRecorder = KEY_RECORDER_PATH;

// A resource folder with `program` as the executable, the test model and a profiles file whose
// first profile, "Space Trader", binds "jump" to the key a.
inline void lay_out_program_folder(const fs::path& dir, const std::string& program) {
    testing_support::lay_out_resource_folder(dir, "test-model", program);
    fs::create_directory_symlink(kModel, dir / "model" / "test-model");
    testing_support::write_file(dir / "config" / "profiles.ini",
                                "[General]\n"
                                "stop listening = <stop>\n"
                                "\n"
                                "[Space Trader]\n"
                                "jump = a\n"
                                "\n"
                                "[Text Editor]\n"
                                "find = ctrl+f\n");
}

// A settings file with the terms accepted and the update check just postponed: the program
// opens its main window straight away.
inline std::string accepted_settings_text() {
    return "{\"tos_accepted_version\": \"1.0.4\", \"update_postponed\": " +
           std::to_string(static_cast<long long>(std::time(nullptr))) + "}";
}

// The settings file in the form the program writes it.
inline std::string settings_text(const std::string& mic_index, int buffer_size,
                                 long long postponed) {
    return "{\n"
           "    \"mic_index\": " +
           mic_index +
           ",\n"
           "    \"buffer_size\": " +
           std::to_string(buffer_size) +
           ",\n"
           "    \"debounce_time\": 1.0,\n"
           "    \"active_profile\": \"Space Trader\",\n"
           "    \"tos_accepted_version\": \"1.0.4\",\n"
           "    \"update_postponed\": " +
           std::to_string(postponed) +
           "\n"
           "}";
}

// Waits for the main window, starts listening from the keyboard (the Start/Stop button has the
// focus when the window opens) and waits for the line that names the keywords, e.g.
// "🎙️ Listening for: 'jump'\n". Call it through ASSERT_NO_FATAL_FAILURE.
inline void start_listening(testing_support::RunningProgram& program,
                            const std::string& listening_line) {
    const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
    ASSERT_TRUE(window.has_value()) << program.output() << program.errors();
    ASSERT_TRUE(testing_support::press_key_in_window(*window, "space"));
    ASSERT_TRUE(program.wait_for_output(listening_line, 30s)) << program.output();
}

// How many lines of `text` begin with `prefix`.
inline int lines_starting_with(const std::string& text, const std::string& prefix) {
    int found = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        found += line.starts_with(prefix) ? 1 : 0;
    return found;
}

// Saves a file the way editors do: a new file beside it, renamed over the old one.
inline void save_as_editors_do(const fs::path& file, const std::string& text) {
    const fs::path staged = file.parent_path() / ("." + file.filename().string() + ".new");
    testing_support::write_file(staged, text);
    fs::rename(staged, file);
}

// "press a", "release a", ... as the key recorder received them.
inline std::vector<std::string> key_events(const std::string& recorder_output) {
    return testing_support::key_briefs(testing_support::parse_key_log(recorder_output));
}

inline long count(const std::vector<std::string>& events, const std::string& event) {
    return std::count(events.begin(), events.end(), event);
}

// What the test launcher (e2e_main.cpp) reports when asked with SIGUSR1.
struct LauncherReport {
    std::string log_area;                              // the text the window's log area shows
    std::optional<std::pair<int, int>> toggle_button;  // the Start/Stop button's centre
    bool toggle_enabled = false;                       // it takes clicks
};

// Asks the test launcher `pid` for its report and waits for it in `text_now()` (its standard
// output, or the file it reports to), after what that held before.
inline std::optional<LauncherReport> launcher_report(pid_t pid,
                                                     const std::function<std::string()>& text_now) {
    const std::size_t seen = text_now().size();
    kill(pid, SIGUSR1);
    std::optional<LauncherReport> report;
    testing_support::poll_until(
        [&] {
            const std::string out = text_now();
            const std::size_t end = out.find("REPORT END\n", seen);
            if (end == std::string::npos)
                return false;
            const std::string text = out.substr(seen, end - seen);
            report.emplace();
            const std::size_t begin = text.find("LOG AREA BEGIN\n");
            const std::size_t area_end = text.find("\nLOG AREA END\n");
            if (begin != std::string::npos && area_end != std::string::npos)
                report->log_area = text.substr(begin + 15, area_end - begin - 15);
            std::smatch at;
            if (std::regex_search(text, at,
                                  std::regex(R"(TOGGLE BUTTON AT (-?\d+) (-?\d+) (\w+)\n)"))) {
                report->toggle_button = {std::stoi(at[1].str()), std::stoi(at[2].str())};
                report->toggle_enabled = at[3].str() == "ENABLED";
            }
            return true;
        },
        20s);
    return report;
}

inline std::optional<LauncherReport> launcher_report(testing_support::RunningProgram& program) {
    return launcher_report(program.pid(), [&] { return program.output(); });
}

// Clicks the left mouse button at `at` on the screen, as a user does (xdotool through XTest).
inline bool click_at(std::pair<int, int> at) {
    int status = -1;
    // No --sync: it waits for a motion, and there is none when the pointer is there already.
    // The server takes the move before the click either way.
    testing_support::run_command(
        {"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click", "1"},
        &status);
    return status == 0;
}

// Waits until the test launcher's Start/Stop button takes clicks (it is disabled for a moment
// after a stop) and clicks it.
inline bool click_toggle_button_when_enabled(testing_support::RunningProgram& program) {
    std::optional<LauncherReport> report;
    const bool enabled = testing_support::poll_until(
        [&] {
            report = launcher_report(program);
            return report && report->toggle_button && report->toggle_enabled;
        },
        20s, 20ms);
    return enabled && click_at(*report->toggle_button);
}

// The default microphone start-up chose, as it logged it.
struct Microphone {
    std::string name;
    std::string index;
};

inline void find_default_microphone(const std::string& output, Microphone* mic) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(output, found,
                                  std::regex(R"(Default Microphone set: (.*) \(Index: (\d+)\))")))
        << output;
    *mic = {found[1].str(), found[2].str()};
}

// In the main window `window`, with `buffer_size` frames per read: "Start Listening" (the
// Start/Stop button has the keyboard focus when the window opens), "jump" spoken into the
// microphone, the key a at the window of another application, then SIGTERM: the program closes its
// window and ends with status 0.
inline void speak_jump_then_end(testing_support::RunningProgram& program, const std::string& window,
                                const Microphone& mic, int buffer_size) {
    using testing::HasSubstr;
    using testing::Not;
    ASSERT_TRUE(testing_support::press_key_in_window(window, "space"));
    ASSERT_TRUE(program.wait_for_output("🎙️ Listening for: 'stop listening', 'jump'\n", 30s))
        << program.output() << program.errors();
    EXPECT_THAT(program.output(), HasSubstr("✅ Audio stream reinitialized (Mic: " + mic.name +
                                            ", Buffer: " + std::to_string(buffer_size) + ")"));

    // A window of another application has the focus, as a game would.
    testing_support::RunningProgram recorder(kKeyRecorder, {"300"});
    ASSERT_TRUE(recorder.wait_for_output("ready\n", 20s)) << recorder.errors();

    testing_support::RunningProgram speech("bash", {kSpeakScript.string(), "--mic", kRig.string(),
                                                    "--lead", "0.3", "--trail", "0.5", "jump"});
    ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
    ASSERT_TRUE(program.wait_for_output("🎙️ Detected: 'jump'\n", 20s)) << program.output();
    ASSERT_TRUE(program.wait_for_output(" Command complete.\n", 20s)) << program.output();
    // The key went down and came up again.
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            const auto events = key_events(recorder.output());
            return count(events, "release a") >= 1 &&
                   count(events, "press a") == count(events, "release a");
        },
        20s, 50ms))
        << recorder.output() << program.output();
    // Every key that went down came up again.
    const auto events = key_events(recorder.output());
    EXPECT_GE(count(events, "press a"), 1) << recorder.output();
    for (const auto& event : events) {
        if (event.starts_with("press ")) {
            EXPECT_EQ(count(events, event), count(events, "release " + event.substr(6)))
                << recorder.output();
        }
    }

    // Closed while listening.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30s), 0) << program.output() << program.errors();
    EXPECT_THAT(program.output(), Not(HasSubstr("FATAL ERROR")));
}

}  // namespace program_e2e
