// The listener from end to end on the real rig: words spoken into the virtual microphone
// (tests/rig/vmic.sh, speak.sh) reach the program through the real PortAudio, the real libvosk
// decodes them with the synthetic test model (fixture test_model), and the bound macros press keys
// through XTest into the key recorder on the test's Xvfb display.
//
// Each test runs in a process of its own under CTest. PortAudio reads its device list in
// Pa_Initialize, so the fixture initialises it per test, after the test has chosen its microphone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <portaudio.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error_box.h"
#include "core/log.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "macro/executor.h"
#include "platform/keyboard.h"
#include "profiles/activation.h"
#include "tests/support/event_loop.h"
#include "tests/support/key_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_runner.h"
#include "tests/support/rig_slot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using listener::ButtonState;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::pump_until;
using testing_support::RunningProgram;
using testing_support::TempDir;

const fs::path kModel = BRENVALE_TEST_MODEL_DIR;
const fs::path kSharedRig = testing_support::vmic_dir();
const fs::path kVmicScript = BRENVALE_VMIC_SCRIPT;
const fs::path kSpeakScript = BRENVALE_SPEAK_SCRIPT;
const fs::path kKeyRecorder = KEY_RECORDER_PATH;
const fs::path kNoMicrophoneDriver = NO_MICROPHONE_DRIVER_PATH;

constexpr int kSampleRate = 16000;
// Silence the listener must have taken in after a phrase before the phrase counts as handled:
// well over the model's longest endpoint rule (1.0 s of trailing silence).
constexpr long kSettleFrames = kSampleRate * 5 / 2;
const std::string kStopLine = "🛑 Stop signal sent. Resources closing...";
const std::string kClosedLine = "Worker thread successfully closed PortAudio stream.";
const std::string kIgnoredLine = "   ( Listening paused, ignored last command )";

QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "listener_e2e_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Runs a command to its end while the event loop keeps running; its status and output.
std::pair<int, std::string> run_pumping(const std::string& program,
                                        const std::vector<std::string>& args) {
    auto done = std::async(std::launch::async, [program, args] {
        RunningProgram child(program, args);
        const int status = child.wait(90s);
        return std::pair{status, child.output() + child.errors()};
    });
    pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 100s);
    return done.get();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The key recorder (tests/rig/key_recorder.cpp): a window that has the focus and prints the keys
// it receives.
class KeyRecorder {
  public:
    KeyRecorder() : program_(kKeyRecorder, {"600"}) {}
    bool ready() { return program_.wait_for_output("ready\n", 20s); }

    // "press j", "release j", ... in the order received.
    std::vector<std::string> events() const {
        return testing_support::key_briefs(testing_support::parse_key_log(program_.output()));
    }
    int count(const std::string& event) const {
        const auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }
    std::string output() const { return program_.output() + program_.errors(); }

  private:
    RunningProgram program_;
};

struct ButtonChange {
    ButtonState state;
    Clock::time_point at;
};

// One listener set up as the program sets it up: the model, the default microphone of a rig, the
// XTest keyboard with the listener's stop as the "<stop>" hook, a main window that takes the
// posted stops and a button whose states are recorded.
class ListenerE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_app();
        ASSERT_TRUE(load_model_once()) << "the test model did not load from " << kModel;
        core::reset_state();
        core::main_window_exists = true;
        log_.emplace();
        listener::set_button_view([this](ButtonState state) {
            std::lock_guard lock(mutex_);
            button_.push_back({state, Clock::now()});
        });
        // No toolkit windows here: the boxes are recorded instead of shown.
        core::set_error_box_details_hook(
            [this](const std::string& title, const std::string& text, const std::string&) {
                std::lock_guard lock(mutex_);
                boxes_.push_back(title + ": " + text);
            });
        listener::set_feed_observer([this](const listener::FeedEvent& e) {
            if (e.fed)
                fed_frames_ += e.frames;
            if (const auto stall = stall_once_.exchange(0ms); stall > 0ms)
                std::this_thread::sleep_for(stall);
        });
        recorder_ = std::make_unique<KeyRecorder>();
        ASSERT_TRUE(recorder_->ready())
            << "the key recorder did not get the focus: " << recorder_->output();
        keyboard_ = platform::make_system_keyboard();
        macro::Context context;
        context.keyboard = keyboard_;
        context.stop_listening = listener::stop_listening;
        listener::set_macro_context(std::move(context));

        ASSERT_NO_FATAL_FAILURE(choose_rig());
        const PaError error = Pa_Initialize();
        ASSERT_EQ(error, paNoError) << Pa_GetErrorText(error);
        pa_initialized_ = true;
        listener::initialize_default_mic();
        ASSERT_TRUE(core::MIC_INDEX.load().has_value()) << log_->text();
        ASSERT_THAT(log_->lines().back(), StartsWith("Default Microphone set: "));
    }

    void TearDown() override {
        core::is_listening = false;
        EXPECT_TRUE(listener::wait_for_worker_end(5s)) << "a listener worker did not end";
        // Commands still running (at most a held key) come to their end before the keyboard goes.
        pump_until([this] { return pending_commands() == 0; }, 10s);
        listener::set_macro_context({});
        keyboard_.reset();
        listener::set_feed_observer(nullptr);
        listener::set_button_view(nullptr);
        core::set_error_box_details_hook({});
        const std::string log_text = log_->text();
        log_.reset();
        if (pa_initialized_)
            Pa_Terminate();
        // A stop's last step, the button coming back, is a task 200 ms later.
        if (button_is(ButtonState::stopping))
            pump_until([this] { return button_is(ButtonState::idle); }, 5s);
        QCoreApplication::processEvents();
        release_rig();
        if (HasFailure())
            std::cout << "log:\n" << log_text;
    }

    // The microphone the test listens to: the rig CTest started. Runs before Pa_Initialize.
    virtual void choose_rig() {
        ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
            << "run through CTest: the test needs the virtual microphone's environment";
        rig_ = kSharedRig;
    }
    virtual void release_rig() {}

    static bool load_model_once() {
        static const bool loaded = [] {
            vosk_set_log_level(-1);
            core::Paths paths = core::make_paths(kModel.parent_path());
            paths.MODEL_NAME = kModel.filename().string();
            paths.MODEL_PATH = kModel;
            core::set_paths(paths);
            return listener::initialize_vosk_model();
        }();
        return loaded;
    }

    // Makes a profile of (keyword, command) pairs, in this order, the active profile.
    static void use_profile(const std::vector<std::pair<std::string, std::string>>& entries) {
        core::KeywordMap keywords;
        for (const auto& [keyword, command] : entries)
            keywords.set(keyword, command);
        core::ProfileSet profile_set;
        profile_set.set("E2E", keywords);
        core::MACROS_DATA.store(profile_set);
        profiles::activate_profile(profiles::choose_profile(*core::MACROS_DATA.load(), "E2E"));
    }

    // Presses the Start/Stop button (on the UI thread, as the button does).
    void press_button() { listener::toggle_listening(); }

    // Starts the listener and waits until it reads the microphone.
    ::testing::AssertionResult start_listening() {
        const int before = log_->count_line(listener::rule_line());
        const long long fed = fed_frames_;
        press_button();
        if (!core::is_listening)
            return ::testing::AssertionFailure() << "the listener did not start\n" << log_->text();
        // The worker has announced its keywords and handed a buffer to the recognizer.
        if (!pump_until([&] { return log_->count_line(listener::rule_line()) >= before + 2; },
                        20s) ||
            !pump_until([&] { return fed_frames_ > fed; }, 20s))
            return ::testing::AssertionFailure() << "the listener does not listen\n"
                                                 << log_->text();
        return ::testing::AssertionSuccess();
    }

    // Says `text` into the microphone; returns once the last sample has been played.
    ::testing::AssertionResult say(const std::string& text) {
        auto [status, output] = run_pumping("bash", {kSpeakScript.string(), "--mic", rig_.string(),
                                                     "--lead", "0.3", "--trail", "0.3", text});
        if (status != 0)
            return ::testing::AssertionFailure() << "speak.sh '" << text << "' failed: " << output;
        return ::testing::AssertionSuccess();
    }

    // Commands started and not yet complete (every command here ends with " Command complete."
    // unless it is a control word).
    int pending_commands() const {
        int started = 0;
        for (const auto& line : log_->lines())
            if (line.starts_with(" 🎮 Executing: ") && !line.ends_with(">"))
                ++started;
        return started - log_->count_line(" Command complete.") -
               log_->count_prefix(" Error: Command stopped: ");
    }

    // Waits until everything said so far has been heard and handled: the listener has taken in
    // the silence after it, the commands it started are complete, and the recorder has received
    // their keys (a marker key sent after them has arrived).
    ::testing::AssertionResult settle() {
        if (core::is_listening) {
            const long long target = fed_frames_ + kSettleFrames;
            if (!pump_until([&] { return fed_frames_ >= target || !core::is_listening; }, 20s))
                return ::testing::AssertionFailure() << "the listener stopped taking in sound";
        }
        if (!pump_until([this] { return pending_commands() == 0; }, 20s))
            return ::testing::AssertionFailure() << "commands did not complete\n" << log_->text();
        const int markers = recorder_->count("release F12");
        keyboard_->press("f12");
        if (!pump_until([&] { return recorder_->count("release F12") > markers; }, 20s))
            return ::testing::AssertionFailure() << "the marker key did not arrive\n"
                                                 << recorder_->output();
        return ::testing::AssertionSuccess();
    }

    // Waits for the recorder to have received `event` at least `times` times.
    bool wait_for_key(const std::string& event, int times = 1) {
        return pump_until([&] { return recorder_->count(event) >= times; }, 20s);
    }

    std::vector<ButtonState> button_states() const {
        std::lock_guard lock(mutex_);
        std::vector<ButtonState> out;
        for (const auto& change : button_)
            out.push_back(change.state);
        return out;
    }
    std::optional<Clock::time_point> button_time(ButtonState state) const {
        std::lock_guard lock(mutex_);
        for (const auto& change : button_)
            if (change.state == state)
                return change.at;
        return std::nullopt;
    }
    bool button_is(ButtonState state) const {
        std::lock_guard lock(mutex_);
        return !button_.empty() && button_.back().state == state;
    }

    // The three lines of a stop, in order, starting at or after line `from`.
    bool stop_lines_logged(std::size_t from = 0) const {
        auto first = log_->find_line(listener::rule_line(), from);
        while (first) {
            const auto all = log_->lines();
            if (*first + 2 < all.size() && all[*first + 1] == kStopLine &&
                all[*first + 2] == listener::rule_line())
                return true;
            first = log_->find_line(listener::rule_line(), *first + 1);
        }
        return false;
    }

    std::optional<testing_support::LogCapture> log_;
    std::unique_ptr<KeyRecorder> recorder_;
    // The XTest keyboard the listener's commands type on.
    std::shared_ptr<platform::Keyboard> keyboard_;
    fs::path rig_;
    std::atomic<long long> fed_frames_{0};
    // A stall of the worker thread, once, at its next buffer (see WorkerStall below).
    std::atomic<std::chrono::milliseconds> stall_once_{0ms};
    bool pa_initialized_ = false;
    mutable std::mutex mutex_;
    std::vector<ButtonChange> button_;
    std::vector<std::string> boxes_;  // "title: text" of each box, in order
};

TEST_F(ListenerE2ETest, SpokenKeywordsPressTheirKeysAndBranchesRunAtOnce) {
    use_profile({{"jump", "j"},
                 {"reload", "r"},
                 {"fire", "hold:0.4:a <||> hold:0.4:b"},
                 {"go", "g"},
                 {"go left", "l"}});
    ASSERT_TRUE(start_listening());
    const auto lines = log_->lines();
    const std::string mic = *listener::device_name(*core::MIC_INDEX.load());
    EXPECT_THAT(lines,
                testing::Contains("✅ Audio stream reinitialized (Mic: " + mic + ", Buffer: 4096)"));
    EXPECT_THAT(lines, testing::Contains(
                           "🎙️ Listening for: 'jump', 'reload', 'fire', 'go', 'go left'"));

    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(say("reload"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder_->events(),
              (std::vector<std::string>{"press j", "release j", "press F12", "release F12",
                                        "press r", "release r", "press F12", "release F12"}));

    // Two branches: two macro threads hold their keys at the same time.
    ASSERT_TRUE(say("fire"));
    ASSERT_TRUE(settle());
    const auto events = recorder_->events();
    const auto at = [&](const std::string& e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    EXPECT_EQ(recorder_->count("press a"), 1);
    EXPECT_EQ(recorder_->count("press b"), 1);
    EXPECT_LT(at("press a"), at("release b")) << testing::PrintToString(events);
    EXPECT_LT(at("press b"), at("release a")) << testing::PrintToString(events);
    EXPECT_EQ(log_->count_line(" Command complete."), 4);

    // "go left" holds "go", which comes first in the profile.
    ASSERT_TRUE(say("go left"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder_->count("press g"), 1);
    EXPECT_EQ(recorder_->count("press l"), 0);
    EXPECT_EQ(log_->count_line("🎙️ Detected: 'go left'"), 0);

    std::vector<std::string> detections;
    for (const auto& line : log_->lines())
        if (line.starts_with("🎙️ Detected: "))
            detections.push_back(line);
    EXPECT_THAT(detections, ElementsAre("🎙️ Detected: 'jump'", "🎙️ Detected: 'reload'",
                                        "🎙️ Detected: 'fire'", "🎙️ Detected: 'go'"));
}

// How many times what is said fires the keyword, by debounce time: each time it is said, within
// the debounce time once, and never for talk.
struct DebounceCase {
    const char* name;
    double debounce;
    const char* said;
    int presses;
};

void PrintTo(const DebounceCase& c, std::ostream* os) {
    *os << c.name;
}

class DebounceTest : public ListenerE2ETest, public ::testing::WithParamInterface<DebounceCase> {};

TEST_P(DebounceTest, PressesPerUtterance) {
    const DebounceCase& c = GetParam();
    core::DEBOUNCE_TIME = c.debounce;
    core::frames_per_buffer = 1024;
    use_profile({{"jump", "j"}});
    ASSERT_TRUE(start_listening());
    ASSERT_TRUE(say(c.said));
    ASSERT_TRUE(settle());
    const int presses = recorder_->count("press j");
    std::cout << "'" << c.said << "' with DEBOUNCE_TIME " << c.debounce << ": " << presses
              << " press(es)\n";
    RecordProperty("presses", presses);
    EXPECT_EQ(presses, c.presses) << log_->text();
    EXPECT_EQ(log_->count_line("🎙️ Detected: 'jump'"), c.presses) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(Cases, DebounceTest,
                         ::testing::Values(
                             // Once for each time the word is said...
                             DebounceCase{"OneWordNoDebounce", 0.0, "jump", 1},
                             DebounceCase{"OneWordDefaultDebounce", 1.0, "jump", 1},
                             DebounceCase{"TwoWordsNoDebounce", 0.0, "jump, jump", 2},
                             // ...within the debounce time once...
                             DebounceCase{"TwoWordsWithinDebounce", 3.0, "jump, jump", 1},
                             // ...and talk starts nothing ("jump" is what the recognizer made of
                             // some of its words when it knew only the keywords).
                             DebounceCase{"ASentenceWithoutTheKeyword", 0.1,
                                          "let us go to the market", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ListenerE2ETest, PausedListenerIgnoresKeywordsUntilResumed) {
    use_profile({{"pause listening", "<pause>"}, {"resume listening", "<resume>"}, {"jump", "j"}});
    ASSERT_TRUE(start_listening());

    // Not paused: a keyword bound to exactly <resume> does nothing beyond being detected.
    ASSERT_TRUE(say("resume listening"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_->count_line("🎙️ Detected: 'resume listening'"), 1);
    EXPECT_EQ(log_->count_line(" 🔊 Resumed listening."), 0);

    ASSERT_TRUE(say("pause listening"));
    ASSERT_TRUE(pump_until([] { return core::listening_is_paused.load(); }, 20s)) << log_->text();
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_->count_line(" 🙉 Paused listening. Waiting for resume command..."), 1);

    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(settle());
    const auto jump = log_->find_line("🎙️ Detected: 'jump'");
    ASSERT_TRUE(jump.has_value()) << log_->text();
    EXPECT_EQ(log_->find_line(kIgnoredLine, *jump), *jump + 1) << log_->text();
    EXPECT_EQ(recorder_->count("press j"), 0);

    ASSERT_TRUE(say("resume listening"));
    ASSERT_TRUE(pump_until([] { return !core::listening_is_paused.load(); }, 20s)) << log_->text();
    ASSERT_TRUE(settle());
    EXPECT_EQ(log_->count_line(" 🔊 Resumed listening."), 1);
    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder_->count("press j"), 1);
    EXPECT_EQ(log_->count_line(kIgnoredLine), 1);
}

TEST_F(ListenerE2ETest, StopWordStopsTheListenerAndTheWorkerClosesItsStream) {
    use_profile({{"stop listening", "<stop>"}, {"jump", "j"}});
    ASSERT_TRUE(start_listening());
    const std::size_t started_at = log_->lines().size();
    ASSERT_TRUE(say("stop listening"));
    ASSERT_TRUE(pump_until([this] { return button_is(ButtonState::idle); }, 20s)) << log_->text();

    EXPECT_THAT(button_states(),
                ElementsAre(ButtonState::listening, ButtonState::stopping, ButtonState::idle));
    const double disabled_ms =
        ms_between(*button_time(ButtonState::stopping), *button_time(ButtonState::idle));
    EXPECT_GE(disabled_ms, 190.0);
    EXPECT_FALSE(core::is_listening);
    EXPECT_TRUE(listener::wait_for_worker_end(5s));
    EXPECT_TRUE(stop_lines_logged(started_at)) << log_->text();
    EXPECT_EQ(log_->count_line(kClosedLine), 1) << log_->text();
    EXPECT_EQ(log_->count_prefix("I/O Error detected during read: "), 0) << log_->text();
}

TEST_F(ListenerE2ETest, StopWhileWaitingForSoundEndsTheWorkerAtOnceAndItCanRestart) {
    use_profile({{"jump", "j"}});
    core::frames_per_buffer = 8192;  // half a second between buffers: the worker mostly waits
    ASSERT_TRUE(start_listening());

    press_button();
    ASSERT_TRUE(pump_until([this] { return button_is(ButtonState::stopping); }, 20s));
    ASSERT_TRUE(listener::wait_for_worker_end(5s)) << "the worker did not end";
    const auto ended = Clock::now();
    const double stop_ms = ms_between(*button_time(ButtonState::stopping), ended);
    std::cout << "stop task -> worker ended: " << stop_ms << " ms\n";
    // How soon it ends is checked on the virtual clock (listening_loop_test.cpp); a loaded
    // machine may take longer here.
    RecordProperty("stop_to_worker_end_ms", std::to_string(stop_ms));

    ASSERT_TRUE(pump_until([this] { return button_is(ButtonState::idle); }, 20s));
    EXPECT_THAT(button_states(),
                ElementsAre(ButtonState::listening, ButtonState::stopping, ButtonState::idle));
    const double disabled_ms =
        ms_between(*button_time(ButtonState::stopping), *button_time(ButtonState::idle));
    EXPECT_GE(disabled_ms, 190.0);
    EXPECT_TRUE(stop_lines_logged()) << log_->text();
    EXPECT_EQ(log_->count_line(kClosedLine), 1) << log_->text();

    // Started again, it hears keywords; a restart hands the microphone from one worker to the
    // next.
    core::frames_per_buffer = 2048;
    ASSERT_TRUE(start_listening());
    listener::restart_listener();
    ASSERT_TRUE(
        pump_until([this] { return log_->count_prefix("✅ Audio stream reinitialized") == 3; }, 20s))
        << log_->text();
    EXPECT_EQ(log_->count_line(kClosedLine), 2) << log_->text();
    ASSERT_TRUE(core::is_listening);
    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(wait_for_key("press j")) << log_->text();
}

// A stall of the worker thread (a busy machine) of 3 s, far more than a buffer: the sound piles
// up meanwhile, and listening goes on afterwards.
TEST_F(ListenerE2ETest, WorkerStallDoesNotEndListening) {
    use_profile({{"jump", "j"}});
    core::frames_per_buffer = 1024;
    ASSERT_TRUE(start_listening());
    stall_once_ = 3000ms;
    const long long fed = fed_frames_;
    // The stall is over once two more buffers went to the recognizer.
    ASSERT_TRUE(pump_until([&] { return fed_frames_ >= fed + 2 * 1024; }, 20s)) << log_->text();
    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(wait_for_key("press j")) << log_->text();
    EXPECT_TRUE(core::is_listening);
    EXPECT_EQ(log_->count_prefix("I/O Error detected during read: "), 0) << log_->text();
}

// The microphone's sound server goes away while the listener records from it. The test runs a
// virtual microphone of its own, so that it can end and restart it.
class VanishingMicrophoneTest : public ListenerE2ETest {
  protected:
    void choose_rig() override {
        rig_ = private_rig_.path();
        auto [status, output] = run_pumping("bash", {kVmicScript.string(), "start", rig_.string()});
        ASSERT_EQ(status, 0) << output;
        started_ = true;
        const fs::path pulse = rig_ / "pulse";
        for (const char* name :
             {"ALSA_CONFIG_PATH", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_COOKIE"}) {
            if (const char* value = std::getenv(name))
                saved_env_[name] = value;
        }
        setenv("ALSA_CONFIG_PATH", (pulse / "asound.conf").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (pulse / "native").string()).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (pulse / "client.conf").c_str(), 1);
        setenv("PULSE_COOKIE", (pulse / "cookie").c_str(), 1);
    }
    void release_rig() override {
        if (started_)
            run_pumping("bash", {kVmicScript.string(), "stop", rig_.string()});
        for (const char* name :
             {"ALSA_CONFIG_PATH", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_COOKIE"}) {
            if (saved_env_.contains(name))
                setenv(name, saved_env_[name].c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ::testing::AssertionResult vmic(const std::string& action) {
        auto [status, output] = run_pumping("bash", {kVmicScript.string(), action, rig_.string()});
        if (status != 0)
            return ::testing::AssertionFailure() << "vmic.sh " << action << ": " << output;
        return ::testing::AssertionSuccess();
    }

    TempDir private_rig_;
    bool started_ = false;
    std::map<std::string, std::string> saved_env_;
};

TEST_F(VanishingMicrophoneTest, ReadErrorEndsTheWorkerAndTheListenerStartsAgainLater) {
    use_profile({{"jump", "j"}});
    core::frames_per_buffer = 1024;
    ASSERT_TRUE(start_listening());
    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(recorder_->count("press j"), 1) << log_->text();

    ASSERT_TRUE(vmic("stop"));
    ASSERT_TRUE(pump_until(
        [this] { return log_->count_prefix("I/O Error detected during read: ") == 1; }, 20s))
        << log_->text();
    std::string error_line;
    for (const auto& line : log_->lines())
        if (line.starts_with("I/O Error detected during read: "))
            error_line = line;
    EXPECT_THAT(error_line, testing::EndsWith(". Worker performing self-cleanup."));
    // The worker ends by itself and posts the stop: the button goes back to "Start Listening"
    // without the user pressing it.
    ASSERT_TRUE(pump_until([this] { return button_is(ButtonState::idle); }, 20s)) << log_->text();
    EXPECT_TRUE(listener::wait_for_worker_end(5s));
    EXPECT_EQ(log_->count_line(kClosedLine) + log_->count_prefix("Error during worker thread final "
                                                                 "stream close: "),
              1)
        << log_->text();
    EXPECT_THAT(button_states(),
                ElementsAre(ButtonState::listening, ButtonState::stopping, ButtonState::idle));
    EXPECT_TRUE(stop_lines_logged()) << log_->text();
    EXPECT_FALSE(core::is_listening);
    // The user hears of it in a box, not only in the log.
    {
        std::lock_guard lock(mutex_);
        const std::string mic = *listener::device_name(*core::MIC_INDEX.load());
        EXPECT_THAT(boxes_, ElementsAre("Microphone Error: The microphone '" + mic +
                                        "' stopped working while listening."));
    }

    // Once the sound server is back, the user starts it again and is heard.
    ASSERT_TRUE(vmic("start"));
    ASSERT_TRUE(start_listening());
    ASSERT_TRUE(say("jump"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder_->count("press j"), 2) << log_->text();
    EXPECT_EQ(log_->count_prefix("✅ Audio stream reinitialized"), 2);
}

// PortAudio reads its device list once, when initialised: the microphone dialog has it read again
// (while no worker runs), so a device added since shows, and the chosen device keeps being the
// chosen one by its name when its index changes, or is let go when it has gone. The devices are
// ALSA devices of a configuration file of the test's own that reach the rig's sound server.
class DeviceListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_app();
        const char* rig_config = std::getenv("ALSA_CONFIG_PATH");
        ASSERT_NE(rig_config, nullptr) << "run through CTest: the test needs the rig's microphone";
        base_ = testing_support::read_file(rig_config);
        const auto server = base_.find("server ");
        ASSERT_NE(server, std::string::npos) << base_;
        server_ = base_.substr(server + 7, base_.find('\n', server) - server - 7);
        saved_config_ = rig_config;
        write_config({});
        setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        core::reset_state();
        // A resource folder of the test's own: a microphone that moves is saved in its settings.
        fs::create_directories(dir_ / "config");
        core::set_paths(core::make_paths(dir_.path()));
        log_.emplace();
        ASSERT_EQ(Pa_Initialize(), paNoError);
    }
    void TearDown() override {
        core::reset_state();
        Pa_Terminate();
        setenv("ALSA_CONFIG_PATH", saved_config_.c_str(), 1);
        log_.reset();
    }

    // The rig's configuration plus one pulse device per name, put in place as a new file.
    void write_config(const std::vector<std::string>& extra) {
        std::string text = base_;
        for (const auto& name : extra)
            text += "pcm." + name + " {\n    type pulse\n    server " + server_ +
                    "\n    hint { show on description \"" + name + "\" }\n}\n";
        testing_support::write_file(dir_ / "asound.conf.new", text);
        fs::rename(dir_ / "asound.conf.new", dir_ / "asound.conf");
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& [name, index] : listener::get_mic_list())
            out.push_back(name);
        return out;
    }

    TempDir dir_;
    std::string base_;
    std::string server_;
    std::string saved_config_;
    std::optional<testing_support::LogCapture> log_;
};

TEST_F(DeviceListTest, ReadAgainShowsNewDevicesAndFollowsTheChosenOneByName) {
    ASSERT_THAT(names(), testing::Contains("default"));
    ASSERT_THAT(names(), testing::Not(testing::Contains("extra_mic")));
    const int default_before = *listener::get_mic_list().get("default");
    core::MIC_INDEX = default_before;

    // Added while the program runs: listed once read again; "default" has moved.
    write_config({"extra_mic"});
    ASSERT_TRUE(listener::reread_audio_devices());
    EXPECT_THAT(names(), testing::Contains("extra_mic"));
    const int default_now = *listener::get_mic_list().get("default");
    ASSERT_NE(default_now, default_before) << "the added device was listed after 'default'";
    EXPECT_EQ(core::MIC_INDEX.load(), default_now);
    EXPECT_THAT(testing_support::read_file(dir_ / "config" / "settings.json"),
                HasSubstr("\"mic_index\": " + std::to_string(default_now) + ","));
    EXPECT_THAT(log_->lines(),
                ElementsAre("Microphone default is now Index " + std::to_string(default_now) +
                            " in the device list read again (Index: " +
                            std::to_string(default_before) + ")"));

    // Not while a listener runs: its stream stays as it is, and so does the list.
    write_config({"extra_mic", "late_mic"});
    core::is_listening = true;
    EXPECT_FALSE(listener::reread_audio_devices());
    EXPECT_THAT(names(), testing::Not(testing::Contains("late_mic")));
    core::is_listening = false;
    ASSERT_TRUE(listener::reread_audio_devices());
    EXPECT_THAT(names(), testing::Contains("late_mic"));

    // The chosen device removed: let go, with a warning.
    const int extra = *listener::get_mic_list().get("extra_mic");
    core::MIC_INDEX = extra;
    log_->clear();
    write_config({"late_mic"});
    ASSERT_TRUE(listener::reread_audio_devices());
    EXPECT_THAT(names(), testing::Not(testing::Contains("extra_mic")));
    EXPECT_EQ(core::MIC_INDEX.load(), std::nullopt);
    EXPECT_THAT(log_->lines(),
                ElementsAre("Warning: Microphone extra_mic (Index: " + std::to_string(extra) +
                            ") is no longer present. Choose one in Select "
                            "Microphone."));
}

// No input device at all: the driver (no_microphone_driver.cpp) runs the listener in a process
// whose audio system has no device. Start is refused like a start without a model: the button
// never leaves "Start Listening".
TEST(NoMicrophoneTest, StartWithoutADeviceIsRefusedAndTheButtonStaysAtStartListening) {
    // The only device leads to a sound server that does not run, so it cannot be opened and
    // PortAudio lists nothing. (An ALSA configuration without any device makes PortAudio 19.6
    // abort in Pa_Initialize.)
    TempDir dir;
    const std::string server = "unix:" + (dir / "no-server").string();
    testing_support::write_file(
        dir / "asound.conf", "pcm.!default {\n    type pulse\n    server \"" + server +
                                 "\"\n}\nctl.!default {\n    type pulse\n    server \"" + server +
                                 "\"\n}\n");
    RunningProgram driver(kNoMicrophoneDriver, {kModel.string()},
                          {{"ALSA_CONFIG_PATH", (dir / "asound.conf").string()},
                           {"PULSE_SERVER", server},
                           {"JACK_NO_START_SERVER", "1"}});
    ASSERT_EQ(driver.wait(60s), 0) << driver.output() << driver.errors();
    std::vector<std::string> lines;
    std::istringstream in(driver.output());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "@done") << driver.output();

    // Times and states of the button, and the lines in between, as they came.
    std::vector<std::string> flow;
    std::map<std::string, long long> button_at;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string tag, value, time;
        fields >> tag >> value >> time;
        if (tag == "@button") {
            flow.push_back("button " + value);
            button_at[value] = std::stoll(time);
        } else if (tag == "@pressed") {
            flow.push_back("pressed");
        } else if (tag == "@worker-ended" || tag == "@is-listening") {
            flow.push_back(tag.substr(1) + " " + value);
        } else if (tag != "@done") {
            flow.push_back(line);
        }
    }
    const std::string refused = "ERROR: No microphone index is set. Cannot start stream.";
    EXPECT_THAT(flow, ElementsAre("Vosk model loaded successfully.",
                                  "Warning: Could not detect default microphone. You must select "
                                  "one manually. No default input device is available.",
                                  "pressed", refused, "worker-ended yes", "is-listening 0",
                                  "pressed", refused, "worker-ended yes", "is-listening 0"))
        << driver.output();
    EXPECT_TRUE(button_at.empty()) << driver.output();
}

// The program itself, started from a resource folder whose speech model cannot be used.
struct ModelFolderCase {
    const char* name;
    void (*make)(const fs::path& model);  // lays out model/test-model (or not)
    std::vector<std::string> last_lines;  // "{MODEL}" stands for the model path
};

void PrintTo(const ModelFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelFolderTest : public ::testing::TestWithParam<ModelFolderCase> {};

TEST_P(ModelFolderTest, TheProgramSaysWhyAndExitsWithStatusOne) {
    TempDir dir;
    testing_support::lay_out_resource_folder(dir.path());
    testing_support::write_file(dir / "config" / "profiles.ini", "[Racing]\njump = space\n");
    const fs::path model = dir / "model" / "test-model";
    GetParam().make(model);

    RunningProgram program(dir / "brenvale", {});
    // The lines come with a box saying what to do (where to put the model, or what is wrong with
    // the one there); OK ends the run.
    auto box = testing_support::wait_for_window(program.pid(), "Model Error", 60s);
    ASSERT_TRUE(box.has_value()) << program.output() << program.errors();
    ASSERT_TRUE(testing_support::press_key_in_window(*box, "Return"));
    ASSERT_EQ(program.wait(60s), 1) << program.output() << program.errors();
    std::vector<std::string> lines;
    std::istringstream in(program.output());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<std::string> expected;
    for (std::string line : GetParam().last_lines) {
        if (auto at = line.find("{MODEL}"); at != std::string::npos)
            line.replace(at, 7, model.string());
        expected.push_back(line);
    }
    ASSERT_GE(lines.size(), expected.size()) << program.output();
    const std::vector<std::string> tail(lines.end() - static_cast<long>(expected.size()),
                                        lines.end());
    EXPECT_EQ(tail, expected) << program.output();
    EXPECT_THAT(program.output(), testing::Not(HasSubstr("Vosk model loaded successfully.")));
}

const std::string kCannotLoad =
    "FATAL ERROR: Could not load Vosk model: the folder {MODEL} is not a usable Vosk model";

INSTANTIATE_TEST_SUITE_P(
    Folders, ModelFolderTest,
    ::testing::Values(
        ModelFolderCase{"Missing",
                        [](const fs::path&) {},
                        {"FATAL ERROR: Vosk model not found at path: {MODEL}",
                         "Please download 'test-model' and place it in the script folder."}},
        ModelFolderCase{
            "EmptyFolder", [](const fs::path& m) { fs::create_directories(m); }, {kCannotLoad}},
        ModelFolderCase{"AFileInsteadOfAFolder",
                        [](const fs::path& m) { testing_support::write_file(m, "not a model\n"); },
                        {kCannotLoad}},
        ModelFolderCase{"AcousticModelCutShort",
                        [](const fs::path& m) {
                            fs::copy(kModel, m, fs::copy_options::recursive);
                            fs::resize_file(m / "am/final.mdl",
                                            fs::file_size(m / "am/final.mdl") / 2);
                        },
                        {kCannotLoad}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
