#include "listener/listening.h"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/post.h"
#include "app/published.h"
#include "app/state.h"
#include "app/text.h"
#include "listener/audio_input.h"
#include "listener/speech_model.h"
#include "macro/command_split.h"
#include "macro/executor.h"

namespace listener {

namespace {

using namespace std::chrono_literals;

// How often a worker that waits for sound looks at its stop flag. The worker never blocks in a
// read: on some audio paths a blocked read does not return when the stream is stopped.
constexpr auto kPollSlice = 5ms;
constexpr auto kIdleWait = 100ms;

// One listener worker's life, shared between the worker and the UI thread.
struct Worker {
    std::atomic<bool> stop{false};
    std::promise<void> done;
};

// UI thread only.
std::shared_ptr<Worker> g_current;
std::shared_future<void> g_last_finished;

app::Published<std::function<void(ButtonState)>> g_button_view;

void show_button(ButtonState state) {
    if (auto view = g_button_view.load(); *view)
        (*view)(state);
}

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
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
    app::print_to_ui(rule_line());
    app::print_to_ui("🛑 Stop signal sent. Resources closing...");
    app::print_to_ui(rule_line());
}

std::string result_text(const char* json, const char* member) {
    if (json == nullptr)
        return {};
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object())
        return {};
    auto it = doc.find(member);
    if (it == doc.end() || !it->is_string())
        return {};
    return app::to_lower(app::trim(it->get<std::string>()));
}

enum class WaitOutcome { ready, stopped, error };

// Waits until `frames` frames can be read without blocking, the worker is told to stop, or the
// stream reports an error.
WaitOutcome wait_for_frames(PaStream* stream, long frames, const Worker& self, PaError& error) {
    for (;;) {
        if (!app::is_listening || self.stop)
            return WaitOutcome::stopped;
        long available = Pa_GetStreamReadAvailable(stream);
        if (available < 0) {
            error = static_cast<PaError>(available);
            return WaitOutcome::error;
        }
        if (available >= frames)
            return WaitOutcome::ready;
        std::this_thread::sleep_for(kPollSlice);
    }
}

void handle_detection(const std::string& keyword, const std::string& command) {
    app::print_to_ui("🎙️ Detected: '" + keyword + "'");
    const bool paused = app::listening_is_paused;
    if (paused && command != "<resume>") {
        app::print_to_ui("   ( Listening paused, ignored last command )");
    } else if (!paused && command == "<resume>") {
        // Already listening: nothing to resume.
    } else {
        for (auto& branch : macro::command_str_split(command, app::separator_concurrent)) {
            macro::start_macro_thread(std::move(branch));
        }
    }
}

void run_worker(Worker& self) {
    AudioSession session;
    if (!reset_audio_stream(session))
        return;

    double last_detection_time = 0.0;
    auto keywords_at_start = app::KEYWORD_MAP.load();
    std::string listening_for;
    for (const auto& [keyword, command] : *keywords_at_start) {
        if (!listening_for.empty())
            listening_for += ", ";
        listening_for += "'" + keyword + "'";
    }
    app::print_to_ui(rule_line());
    app::print_to_ui("🎙️ Listening for: " + listening_for);
    app::print_to_ui(rule_line());

    std::vector<char> buffer;
    while (app::is_listening && !self.stop) {
        if (session.stream == nullptr || Pa_IsStreamActive(session.stream) != 1) {
            std::this_thread::sleep_for(kIdleWait);
            continue;
        }
        const long frames = app::frames_per_buffer.load();
        PaError error = paNoError;
        WaitOutcome outcome = wait_for_frames(session.stream, frames, self, error);
        if (outcome == WaitOutcome::stopped)
            break;
        if (outcome == WaitOutcome::ready) {
            buffer.resize(static_cast<std::size_t>(frames) * 2);
            error =
                Pa_ReadStream(session.stream, buffer.data(), static_cast<unsigned long>(frames));
            if (error == paInputOverflowed)
                error = paNoError;  // the data read is still good
        }
        if (error != paNoError) {
            app::print_to_ui(std::string("I/O Error detected during read: ") +
                             Pa_GetErrorText(error) + ". Worker performing self-cleanup.");
            break;
        }

        int decoded = vosk_recognizer_accept_waveform(session.recognizer, buffer.data(),
                                                      static_cast<int>(buffer.size()));
        if (decoded < 0) {
            app::print_to_ui(
                "Unexpected error during stream read: the recognizer could not decode the audio. "
                "Stopping listener.");
            if (app::main_window_exists)
                app::post_to_ui(0, [] { stop_listening(); });
            break;
        }
        std::string text =
            decoded == 1
                ? result_text(vosk_recognizer_result(session.recognizer), "text")
                : result_text(vosk_recognizer_partial_result(session.recognizer), "partial");
        const double now = wall_clock_seconds();
        if (text.empty() || now - last_detection_time <= app::DEBOUNCE_TIME.load())
            continue;

        auto keywords = app::KEYWORD_MAP.load();
        if (const std::string* keyword = find_keyword(*keywords, text)) {
            handle_detection(*keyword, *keywords->get(*keyword));
            last_detection_time = now;
            vosk_recognizer_reset(session.recognizer);
        }
    }
    session.close_stream();
}

}  // namespace

const std::string& rule_line() {
    static const std::string line(45, '-');
    return line;
}

void set_button_view(std::function<void(ButtonState)> view) {
    g_button_view.store(std::move(view));
}

const std::string* find_keyword(const app::KeywordMap& keywords, const std::string& text) {
    for (const auto& [keyword, command] : keywords) {
        if (text.find(keyword) != std::string::npos)
            return &keyword;
    }
    return nullptr;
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
        app::print_to_ui("ERROR: No macro profile selected. Cannot start.");
        return;
    }
    app::is_listening = true;
    show_button(ButtonState::listening);

    auto worker = std::make_shared<Worker>();
    // A new worker opens the device only once the previous one has let go of it.
    std::shared_future<void> previous = g_last_finished;
    g_current = worker;
    g_last_finished = worker->done.get_future().share();
    std::thread([worker, previous] {
        if (previous.valid())
            previous.wait();
        try {
            run_worker(*worker);
        } catch (const std::exception& e) {
            app::print_to_ui(std::string("Unexpected error during stream read: ") + e.what() +
                             ". Stopping listener.");
            if (app::main_window_exists)
                app::post_to_ui(0, [] { stop_listening(); });
        }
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

void main_listening_loop() {
    auto worker = std::make_shared<Worker>();
    run_worker(*worker);
}

bool wait_for_worker_end(std::chrono::milliseconds deadline) {
    if (g_current)
        g_current->stop = true;
    if (!g_last_finished.valid())
        return true;
    return g_last_finished.wait_for(deadline) == std::future_status::ready;
}

}  // namespace listener
