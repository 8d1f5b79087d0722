#include "listener/listening.h"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/post.h"
#include "core/published.h"
#include "core/state.h"
#include "core/text.h"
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
app::Published<std::function<void(const FeedEvent&)>> g_feed_observer;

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

constexpr std::size_t kBytesPerFrame = 2;
// Sound read but not yet fed that a worker keeps beyond one buffer. A worker that falls further
// behind (a busy machine) drops the oldest sound, as the device itself does on an overflow, so a
// command never fires long after it was said.
constexpr std::size_t kMaxBacklogBytes = static_cast<std::size_t>(kSampleRate) * kBytesPerFrame;

// Gathers at least `frames` frames in `pending` (16-bit samples as bytes), until the worker is
// told to stop or the stream reports an error. Whatever the stream holds is taken at once, each
// time it holds anything, and never more: a read never waits for sound. Taking only whole buffers
// would leave the sound server's last packet half read between reads, and with PulseAudio behind
// ALSA a half-read packet deadlocks the reading thread inside libpulse when the server goes away.
WaitOutcome gather_frames(PaStream* stream, long frames, const Worker& self,
                          std::vector<char>& pending, PaError& error) {
    const std::size_t wanted = static_cast<std::size_t>(frames) * kBytesPerFrame;
    for (;;) {
        if (!app::is_listening || self.stop)
            return WaitOutcome::stopped;
        long available = Pa_GetStreamReadAvailable(stream);
        if (available < 0) {
            error = static_cast<PaError>(available);
            return WaitOutcome::error;
        }
        if (available > 0) {
            const std::size_t had = pending.size();
            pending.resize(had + static_cast<std::size_t>(available) * kBytesPerFrame);
            error =
                Pa_ReadStream(stream, pending.data() + had, static_cast<unsigned long>(available));
            if (error == paInputOverflowed)
                error = paNoError;  // the data read is still good
            if (error != paNoError) {
                pending.resize(had);
                return WaitOutcome::error;
            }
            if (pending.size() > wanted + kMaxBacklogBytes)
                pending.erase(pending.begin(),
                              pending.end() - static_cast<long>(wanted + kMaxBacklogBytes));
            continue;  // until the stream holds nothing more
        }
        if (pending.size() >= wanted)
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

    std::vector<char> pending;  // read from the stream, not yet fed
    std::vector<char> buffer;
    while (app::is_listening && !self.stop) {
        if (session.stream == nullptr || Pa_IsStreamActive(session.stream) != 1) {
            std::this_thread::sleep_for(kIdleWait);
            continue;
        }
        const long frames = app::frames_per_buffer.load();
        PaError error = paNoError;
        WaitOutcome outcome = gather_frames(session.stream, frames, self, pending, error);
        if (outcome == WaitOutcome::stopped)
            break;
        if (outcome == WaitOutcome::error) {
            app::print_to_ui(std::string("I/O Error detected during read: ") +
                             Pa_GetErrorText(error) + ". Worker performing self-cleanup.");
            break;
        }
        const auto buffer_end = pending.begin() + frames * static_cast<long>(kBytesPerFrame);
        buffer.assign(pending.begin(), buffer_end);
        pending.erase(pending.begin(), buffer_end);

        const auto observer = g_feed_observer.load();
        if (*observer)
            (*observer)({false, buffer.data(), frames, std::chrono::steady_clock::now()});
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
        if (*observer)
            (*observer)({true, buffer.data(), frames, std::chrono::steady_clock::now()});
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

void set_feed_observer(std::function<void(const FeedEvent&)> observer) {
    g_feed_observer.store(std::move(observer));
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
