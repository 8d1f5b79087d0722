#include "listener/listening.h"

#include <future>
#include <memory>
#include <thread>

#include "core/log.h"
#include "core/post.h"
#include "core/published.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening_loop.h"
#include "listener/speech_model.h"
#include "macro/executor.h"

namespace listener {

namespace {

// UI thread only.
std::shared_ptr<Worker> g_current;
std::shared_future<void> g_last_finished;

app::Published<std::function<void(ButtonState)>> g_button_view;
app::Published<macro::Context> g_macro_context;

void show_button(ButtonState state) {
    if (auto view = g_button_view.load(); *view)
        (*view)(state);
}

// The stop task, on the UI thread.
void stop_task() {
    if (!app::is_listening)
        return;
    app::is_listening = false;
    if (g_current)
        g_current->stop = true;
    show_button(ButtonState::stopping);
    app::post_to_ui(kButtonReenableDelayMs, [] { show_button(ButtonState::idle); });
    app::LogBlock stop_lines;
    app::print_to_ui(rule_line());
    app::print_to_ui("🛑 Stop signal sent. Resources closing...");
    app::print_to_ui(rule_line());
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
        if (app::main_window_exists)
            app::post_to_ui(0, [] { stop_listening(); });
    };
    return parts;
}

}  // namespace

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

void toggle_listening() {
    if (app::is_listening) {
        stop_listening();
        return;
    }
    if (model() == nullptr) {
        app::print_to_ui("ERROR: Vosk Model not loaded. Cannot start.");
        return;
    }
    if (app::KEYWORD_MAP.load()->empty()) {
        const std::string profile = *app::ACTIVE_PROFILE_NAME.load();
        app::LogBlock refusal;
        app::print_to_ui("ERROR: No macro profile selected. Cannot start.");
        if (profile != app::NO_PROFILE) {
            app::print_to_ui("The profile '" + profile +
                             "' has no keywords. Add some in the profiles file to start "
                             "listening.");
        }
        return;
    }
    app::is_listening = true;
    show_button(ButtonState::listening);

    auto worker = std::make_shared<Worker>();
    std::shared_future<void> previous = g_last_finished;
    g_current = worker;
    g_last_finished = worker->done.get_future().share();
    std::thread([worker, previous] {
        run_worker(*worker, previous, program_parts());
        worker->done.set_value();
    }).detach();
}

void stop_listening() {
    if (!app::main_window_exists)
        return;
    app::post_to_ui(0, stop_task);
}

void restart_listener() {
    if (!app::is_listening)
        return;
    stop_listening();
    app::post_to_ui(kRestartDelayMs, toggle_listening);
}

void hear_new_keywords() {
    if (app::is_listening && g_current)
        ++g_current->keywords_changed;
}

std::shared_future<void> last_worker_end() {
    return g_last_finished;
}

bool wait_for_worker_end(std::chrono::milliseconds deadline) {
    if (g_current)
        g_current->stop = true;
    if (!g_last_finished.valid())
        return true;
    return g_last_finished.wait_for(deadline) == std::future_status::ready;
}

}  // namespace listener
