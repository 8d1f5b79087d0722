// The whole program listening while its microphone fails: the sound server's source goes away
// (the virtual microphone's sink unloaded), or the sound server freezes (SIGSTOP). Each test runs
// a virtual microphone of its own (tests/rig/vmic.sh) and starts the program on it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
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

const fs::path kVmicScript = BRENVALE_VMIC_SCRIPT;
const std::string kListening = "🎙️ Listening for: 'stop listening', 'jump'\n";
const std::string kStopLine = "🛑 Stop signal sent. Resources closing...\n";

long occurrences(const std::string& text, const std::string& part) {
    long n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class MicrophoneTroubleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int status = -1;
        const std::string out = testing_support::run_command(
            {"bash", kVmicScript.string(), "start", rig_.path().string()}, &status);
        ASSERT_EQ(status, 0) << out;
        rig_started_ = true;
        program_e2e::lay_out_program_folder(app_.path(), "brenvale");
        testing_support::write_file(app_ / "config" / "settings.json",
                                    program_e2e::accepted_settings_text());
        const fs::path pulse = rig_.path() / "pulse";
        program_ = std::make_unique<RunningProgram>(
            app_ / "brenvale", std::vector<std::string>{},
            std::map<std::string, std::string>{
                {"ALSA_CONFIG_PATH", (pulse / "asound.conf").string()},
                {"PULSE_SERVER", "unix:" + (pulse / "native").string()},
                {"PULSE_CLIENTCONFIG", (pulse / "client.conf").string()},
                {"PULSE_COOKIE", (pulse / "cookie").string()}});
        const auto window = testing_support::wait_for_window(program_->pid(), "Brenvale", 60s);
        ASSERT_TRUE(window.has_value()) << program_->output() << program_->errors();
        window_ = *window;
        ASSERT_NO_FATAL_FAILURE(program_e2e::start_listening(*program_, kListening));
    }

    void TearDown() override {
        if (frozen_ > 0)
            kill(frozen_, SIGCONT);
        if (program_ && !program_->exited()) {
            program_->signal(SIGTERM);
            program_->wait(30s);
        }
        if (rig_started_)
            testing_support::run_command(
                {"bash", kVmicScript.string(), "stop", rig_.path().string()});
        if (HasFailure() && program_)
            std::cout << "program output:\n" << program_->output() << program_->errors();
    }

    // Runs pactl on this test's sound server.
    ::testing::AssertionResult pactl(const std::string& arguments) {
        int status = -1;
        const std::string out =
            testing_support::run_command({"bash", "-c",
                                          "eval \"$(bash '" + kVmicScript.string() + "' env '" +
                                              rig_.path().string() + "')\" && pactl " + arguments},
                                         &status);
        if (status != 0)
            return ::testing::AssertionFailure() << "pactl " << arguments << ": " << out;
        return ::testing::AssertionSuccess();
    }

    pid_t daemon_pid() const {
        return std::stoi(testing_support::read_file(rig_.path() / "pulse" / "pulseaudio.pid"));
    }

    bool click_start_stop_button() {
        int status = -1;
        testing_support::run_command({"xdotool", "windowactivate", "--sync", window_}, &status);
        if (status != 0)
            return false;
        const std::string info = testing_support::run_command({"xwininfo", "-id", window_});
        const auto at = info.find("Width:");
        if (at == std::string::npos)
            return false;
        const int width = std::stoi(info.substr(at + 6));
        testing_support::run_command({"xdotool", "mousemove", "--window", window_,
                                      std::to_string(width / 2), "64", "click", "1"},
                                     &status);
        return status == 0;
    }

    void end_with_status_zero() {
        program_->signal(SIGTERM);
        EXPECT_EQ(program_->wait(30s), 0) << program_->output() << program_->errors();
    }

    TempDir rig_;
    TempDir app_;
    bool rig_started_ = false;
    std::unique_ptr<RunningProgram> program_;
    std::string window_;
    pid_t frozen_ = -1;
};

// The microphone's source goes away while a game has the focus: the listener stops the normal
// way, a box says so without taking the focus, and the button is back at "Start Listening": once
// the source is back, the same key press in the window starts listening again.
TEST_F(MicrophoneTroubleTest, LostWhileListeningShowsABoxAndTheButtonIsBackAtStart) {
    auto recorder = std::make_unique<RunningProgram>(program_e2e::kKeyRecorder,
                                                     std::vector<std::string>{"300"});
    ASSERT_TRUE(recorder->wait_for_output("ready\n", 20s)) << recorder->errors();
    const std::string focused = testing_support::focused_window();
    ASSERT_FALSE(focused.empty());

    ASSERT_TRUE(pactl("unload-module module-null-sink"));
    ASSERT_TRUE(program_->wait_for_output("I/O Error detected during read: ", 20s));
    const auto box = testing_support::wait_for_window(program_->pid(), "Microphone Error", 30s);
    ASSERT_TRUE(box.has_value()) << program_->errors();
    ASSERT_TRUE(program_->wait_for_output(kStopLine, 20s));
    // The window manager has mapped the box and has handed it the focus, or not, by now.
    ASSERT_TRUE(testing_support::window_manager_round_trip(30s));
    EXPECT_EQ(testing_support::focused_window(), focused);
    EXPECT_THAT(recorder->output(), Not(HasSubstr("focus-lost")));
    recorder.reset();  // its window no longer covers the program's
    EXPECT_THAT(program_->errors(),
                HasSubstr("Microphone Error: The microphone 'default' stopped working while "
                          "listening.\n"));
    EXPECT_EQ(occurrences(program_->output(), kStopLine), 1);

    ASSERT_TRUE(
        pactl("load-module module-null-sink sink_name=vmic_sink rate=16000 channels=1 "
              "format=s16le norewinds=1"));
    ASSERT_TRUE(pactl("set-default-source vmic_sink.monitor"));
    ASSERT_TRUE(testing_support::ask_window_to_close(*box));
    ASSERT_TRUE(testing_support::poll_until(
        [&] {
            return !testing_support::wait_for_window(program_->pid(), "Microphone Error", 0ms)
                        .has_value();
        },
        20s));
    // A click on the Start/Stop button, in the middle of the window's top (the keyboard focus
    // left the button while it was disabled during the stop). A click in the button's disabled
    // 200 ms after the stop changes nothing, so it is clicked again then; a click on "Stop
    // Listening" would have logged a second stop.
    bool started = false;
    for (int click = 0; click < 3 && !started; ++click) {
        ASSERT_TRUE(click_start_stop_button());
        started = testing_support::poll_until(
            [&] { return occurrences(program_->output(), kListening) == 2; }, 10s);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(occurrences(program_->output(), kStopLine), 1);
    end_with_status_zero();
}

// A frozen sound server: no error, no sound. The log says so once after two seconds and once
// when sound comes back; the listener never stops and hears a keyword afterwards.
TEST_F(MicrophoneTroubleTest, FrozenSoundServerIsReportedAndSoIsItsReturn) {
    frozen_ = daemon_pid();
    ASSERT_EQ(kill(frozen_, SIGSTOP), 0);
    ASSERT_TRUE(program_->wait_for_output(
        "Warning: No sound from the microphone for 2 seconds. Still listening; check the "
        "microphone and the sound server.\n",
        30s));
    ASSERT_EQ(kill(frozen_, SIGCONT), 0);
    frozen_ = -1;
    ASSERT_TRUE(program_->wait_for_output("Sound from the microphone is back.\n", 30s));

    RunningProgram speech(
        "bash", {program_e2e::kSpeakScript.string(), "--mic", rig_.path().string(), "--lead", "0.3",
                 "--trail", "0.5", "jump"});
    ASSERT_EQ(speech.wait(90s), 0) << speech.output() << speech.errors();
    ASSERT_TRUE(program_->wait_for_output("🎙️ Detected: 'jump'\n", 20s));
    const std::string out = program_->output();
    EXPECT_EQ(occurrences(out, "No sound from the microphone"), 1);
    EXPECT_EQ(occurrences(out, "Sound from the microphone is back."), 1);
    EXPECT_EQ(occurrences(out, kStopLine), 0);
    EXPECT_THAT(out, Not(HasSubstr("I/O Error")));
    end_with_status_zero();
}

}  // namespace
