// The whole program as a user meets it: the built executable in a resource folder of its own,
// started on the test display with the virtual microphone as its default input (tests/rig). The
// user presses "Start Listening", says a keyword, the bound key reaches the window that has the
// focus, and the program is closed by the system's request to end (SIGTERM), which closes its
// window like the user would: exit status 0 and the settings saved.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

const fs::path kModel = BRENVALE_TEST_MODEL_DIR;
const fs::path kRig = BRENVALE_VMIC_DIR;
const fs::path kSpeakScript = BRENVALE_SPEAK_SCRIPT;
const fs::path kKeyRecorder = KEY_RECORDER_PATH;

// The settings file in the form the program writes it.
std::string settings_text(const std::string& mic_index, long long postponed) {
    return "{\n"
           "    \"mic_index\": " +
           mic_index +
           ",\n"
           "    \"buffer_size\": 2048,\n"
           "    \"debounce_time\": 1.0,\n"
           "    \"active_profile\": \"Space Trader\",\n"
           "    \"tos_accepted_version\": \"1.0.4\",\n"
           "    \"update_postponed\": " +
           std::to_string(postponed) +
           "\n"
           "}";
}

// "press a", "release a", ... as the key recorder received them.
std::vector<std::string> key_events(const std::string& recorder_output) {
    std::vector<std::string> out;
    std::istringstream lines(recorder_output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, time, code, sym;
        fields >> kind >> time >> code >> sym;
        if (kind == "press" || kind == "release")
            out.push_back(kind + " " + sym);
    }
    return out;
}

long count(const std::vector<std::string>& events, const std::string& event) {
    return std::count(events.begin(), events.end(), event);
}

// Waits until `done` holds, looking every 50 ms; false when the deadline passed first.
template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(ProgramE2E, ASpokenKeywordPressesItsKeyAndClosingTheWindowSavesTheSettings) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    testing_support::lay_out_resource_folder(dir.path(), "test-model");
    fs::create_directory_symlink(kModel, dir / "model" / "test-model");
    write_file(dir / "config" / "profiles.ini",
               "[General]\n"
               "stop listening = <stop>\n"
               "\n"
               "[Space Trader]\n"
               "jump = a\n"
               "\n"
               "[Text Editor]\n"
               "find = ctrl+f\n");
    // Terms accepted before, update check done just now: the window comes up at once.
    const long long postponed = static_cast<long long>(std::time(nullptr));
    write_file(dir / "config" / "settings.json", settings_text("null", postponed));

    RunningProgram program(dir / "brenvale", {});
    const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
    ASSERT_TRUE(window.has_value()) << "the main window did not appear:\n"
                                    << program.output() << program.errors();
    std::smatch mic;
    const std::string early = program.output();
    ASSERT_TRUE(std::regex_search(early, mic,
                                  std::regex(R"(Default Microphone set: (.*) \(Index: (\d+)\))")))
        << early;

    // The Start/Stop button has the keyboard focus when the window opens.
    ASSERT_TRUE(testing_support::press_key_in_window(*window, "space"));
    ASSERT_TRUE(program.wait_for_output("🎙️ Listening for: 'stop listening', 'jump'\n", 30s))
        << program.output() << program.errors();
    EXPECT_THAT(program.output(), HasSubstr("✅ Audio stream reinitialized (Mic: " + mic[1].str() +
                                            ", Buffer: 2048)"));

    // A window of another application has the focus, as a game would.
    RunningProgram recorder(kKeyRecorder, {"300"});
    ASSERT_TRUE(recorder.wait_for_output("ready\n", 20s)) << recorder.errors();

    RunningProgram speech("bash", {kSpeakScript.string(), "--mic", kRig.string(), "--lead", "0.3",
                                   "--trail", "0.5", "jump"});
    ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
    ASSERT_TRUE(program.wait_for_output("🎙️ Detected: 'jump'\n", 20s)) << program.output();
    ASSERT_TRUE(program.wait_for_output(" Command complete.\n", 20s)) << program.output();
    // The key went down and came up again.
    EXPECT_TRUE(wait_until(
        [&] {
            const auto events = key_events(recorder.output());
            return count(events, "release a") >= 1 &&
                   count(events, "press a") == count(events, "release a");
        },
        20s))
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
    EXPECT_EQ(testing_support::read_file(dir / "config" / "settings.json"),
              settings_text(mic[2].str(), postponed));
}

}  // namespace
