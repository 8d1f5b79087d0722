#include "listener/listening.h"

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/error_box.h"
#include "core/log.h"
#include "core/post.h"
#include "core/published.h"
#include "core/services.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening_loop.h"
#include "listener/push_to_talk.h"
#include "listener/speech_model.h"
#include "macro/executor.h"
#include "platform/input_observer.h"

namespace listener {

namespace {

// UI thread only.
std::shared_ptr<Worker> g_current;
std::shared_future<void> g_last_finished;

core::Published<std::function<void(ButtonState)>> g_button_view;
core::Published<macro::Context> g_macro_context;

// Push-to-talk: the gate the workers listen through and the watch of its key (UI thread), which
// goes on across a restart of the listener.
PushToTalkGate g_gate;
std::unique_ptr<platform::InputObserver> g_key_watch;
std::string g_watched_key;
bool g_restart_pending = false;
// The push-to-talk state the log told last (UI thread).
std::string g_push_to_talk_told = push_to_talk_line(core::PushToTalk::off, "");
HearingBoard g_board;

bool start_listening(core::BoxOrigin origin);

// Ends the watch of the push-to-talk key and forgets what it saw.
void end_push_to_talk() {
    g_key_watch.reset();
    g_watched_key.clear();
    g_gate.configure(core::PushToTalk::off, "");
}

// The listener has stopped: push-to-talk ends with it.
void stop_push_to_talk() {
    end_push_to_talk();
    g_push_to_talk_told = push_to_talk_line(core::PushToTalk::off, "");
}

std::unique_ptr<platform::InputObserver> watch_key(const std::string& key) {
    auto on_input = [](const platform::ObservedInput& input) {
        const auto now = platform::system_clock()->now();
        if (input.press)
            g_gate.press(now);
        else
            g_gate.release(now);
    };
    const auto services = core::services();
    if (services->observe_input)
        return services->observe_input(on_input, {key});
    return platform::observe_input(on_input, {key});
}

// Brings the gate and the key watch in step with the options; false when the key cannot be
// watched (said in the log and a box).
bool apply_push_to_talk(core::BoxOrigin origin) {
    const auto options = core::options();
    g_gate.set_release_delay(options->push_to_talk_release_delay);
    const std::string& key = options->push_to_talk_key;
    if (options->push_to_talk == core::PushToTalk::off || key.empty()) {
        end_push_to_talk();
        return true;
    }
    // Told before the watch starts, so that no press it sees is taken for another key's.
    g_gate.configure(options->push_to_talk, key);
    if (g_key_watch && g_watched_key == key)
        return true;
    g_key_watch.reset();
    g_watched_key.clear();
    try {
        g_key_watch = watch_key(key);
        g_watched_key = key;
        return true;
    } catch (const std::exception& e) {
        end_push_to_talk();
        const std::string why = e.what();
        core::print_to_ui("ERROR: Push-to-talk cannot watch '" + key + "': " + why +
                          ". Not listening: choose another key or turn push-to-talk off in "
                          "Options.");
        core::post_to_ui(0, [key, why, origin] {
            core::show_error_box("Push-to-talk", "Push-to-talk cannot watch '" + key + "'.",
                                 why +
                                     "\n\nBrenvale does not listen until it can: choose another "
                                     "key or turn push-to-talk off in Options.",
                                 origin);
        });
        return false;
    }
}

// How push-to-talk works now, as the log says it.
std::string push_to_talk_state_line() {
    const auto options = core::options();
    if (options->push_to_talk != core::PushToTalk::off && options->push_to_talk_key.empty())
        return "Push-to-talk has no key: listening all the time.";
    return push_to_talk_line(g_gate.mode(), g_gate.key());
}

void show_button(ButtonState state) {
    if (auto view = g_button_view.load(); *view)
        (*view)(state);
}

// The stop task, on the UI thread.
void stop_task() {
    if (!core::is_listening)
        return;
    core::is_listening = false;
    if (g_current)
        g_current->stop = true;
    if (!g_restart_pending)
        stop_push_to_talk();
    show_button(ButtonState::stopping);
    core::post_to_ui(kButtonReenableDelayMs, [] { show_button(ButtonState::idle); });
    core::LogBlock stop_lines;
    core::print_to_ui(rule_line());
    core::print_to_ui("🛑 Stop signal sent. Resources closing...");
    core::print_to_ui(rule_line());
}

// The program's parts: PortAudio, libvosk, the steady clock, real macro threads.
WorkerParts program_parts() {
    WorkerParts parts;
    parts.make_device = [] { return std::make_unique<AudioDevice>(); };
    parts.clock = platform::system_clock().get();
    parts.start_macro = [](const macro::Command& command) {
        macro::start(*g_macro_context.load(), command);
    };
    parts.post_stop = [] {
        if (core::main_window_exists)
            core::post_to_ui(0, [] { stop_listening(); });
    };
    // Posted after the stop: the box shows while the button goes back to "Start Listening".
    parts.device_lost = [](const std::string& error) {
        if (core::main_window_exists)
            core::post_to_ui(0, [error] { show_microphone_lost_box(error); });
    };
    parts.gate = &g_gate;
    parts.board = &g_board;
    return parts;
}

}  // namespace

void show_microphone_lost_box(const std::string& error) {
    std::string microphone = "The microphone";
    if (auto index = core::MIC_INDEX.load())
        if (auto name = device_name(*index))
            microphone += " '" + *name + "'";
    // The user may be in a game: the box never takes the keyboard from it.
    core::show_error_box(
        kMicrophoneErrorTitle, microphone + " stopped working while listening.",
        "The audio system reported: " + error +
            ". Listening has stopped. Check that the microphone is plugged in and its sound "
            "server runs, then press Start Listening again, or choose another microphone with "
            "Select Microphone.",
        core::BoxOrigin::background);
}

const std::string& rule_line() {
    static const std::string line(45, '-');
    return line;
}

void set_button_view(std::function<void(ButtonState)> view) {
    g_button_view.store(std::move(view));
}

void set_macro_context(macro::Context context) {
    g_macro_context.store(std::move(context));
}

void toggle_listening(core::BoxOrigin origin) {
    if (core::is_listening) {
        stop_listening();
        return;
    }
    // A restart's start: push-to-talk goes on as it was, unless this start is refused.
    const bool restart = std::exchange(g_restart_pending, false);
    if (!start_listening(origin) && restart)
        stop_push_to_talk();
}

void follow_push_to_talk(core::BoxOrigin origin) {
    if (!core::is_listening)
        return;
    if (!apply_push_to_talk(origin)) {
        stop_listening();
        return;
    }
    if (std::string now = push_to_talk_state_line(); now != g_push_to_talk_told) {
        core::print_to_ui(now);
        g_push_to_talk_told = std::move(now);
    }
}

HearingSnapshot take_hearing_snapshot() {
    HearingSnapshot snapshot = g_board.take_snapshot();
    if (const core::PushToTalk mode = g_gate.mode(); mode != core::PushToTalk::off) {
        snapshot.push_to_talk = g_gate.open_at(platform::system_clock()->now())
                                    ? PushToTalkShown::open
                                    : PushToTalkShown::closed;
        snapshot.push_to_talk_key = g_gate.key();
    }
    return snapshot;
}

HearingBoard& hearing_board() {
    return g_board;
}

namespace {

bool start_listening(core::BoxOrigin origin) {
    if (model() == nullptr) {
        core::print_to_ui("ERROR: Vosk Model not loaded. Cannot start.");
        return false;
    }
    if (core::KEYWORD_MAP.load()->empty()) {
        const std::string profile = *core::ACTIVE_PROFILE_NAME.load();
        core::LogBlock refusal;
        core::print_to_ui("ERROR: No macro profile selected. Cannot start.");
        if (profile != core::NO_PROFILE) {
            core::print_to_ui("The profile '" + profile +
                              "' has no keywords. Add some in the profiles file to start "
                              "listening.");
        }
        return false;
    }
    // Refused like a start without a model: the button stays at "Start Listening".
    if (!core::MIC_INDEX.load()) {
        core::print_to_ui(kNoMicrophoneLine);
        return false;
    }
    if (!apply_push_to_talk(origin))
        return false;
    // The worker's announcement tells a key watched; the control tells a key missing.
    g_push_to_talk_told = push_to_talk_state_line();
    if (const auto options = core::options();
        options->push_to_talk != core::PushToTalk::off && options->push_to_talk_key.empty())
        core::print_to_ui(g_push_to_talk_told);
    core::is_listening = true;
    show_button(ButtonState::listening);

    auto worker = std::make_shared<Worker>();
    std::shared_future<void> previous = g_last_finished;
    g_current = worker;
    g_last_finished = worker->done.get_future().share();
    std::thread([worker, previous] {
        run_worker(*worker, previous, program_parts());
        worker->done.set_value();
    }).detach();
    return true;
}

}  // namespace

void stop_listening() {
    if (!core::main_window_exists)
        return;
    core::post_to_ui(0, stop_task);
}

void restart_listener() {
    if (!core::is_listening)
        return;
    g_restart_pending = true;
    stop_listening();
    core::post_to_ui(kRestartDelayMs, [] { toggle_listening(core::BoxOrigin::background); });
}

void hear_new_keywords() {
    if (core::is_listening && g_current)
        ++g_current->keywords_changed;
}

std::shared_future<void> last_worker_end() {
    return g_last_finished;
}

bool no_worker_running() {
    return !core::is_listening &&
           (!g_last_finished.valid() ||
            g_last_finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
}

bool wait_for_worker_end(std::chrono::milliseconds deadline) {
    if (g_current)
        g_current->stop = true;
    // An invalid future means no worker was ever started. Waiting for the latest one is enough,
    // because it finishes only after its predecessors.
    if (!g_last_finished.valid())
        return true;
    return g_last_finished.wait_for(deadline) == std::future_status::ready;
}

}  // namespace listener
