#include "listener/listening_loop.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/published.h"
#include "core/state.h"
#include "core/text.h"
#include "listener/listening.h"
#include "listener/sound_watch.h"
#include "macro/command_split.h"

namespace listener {

using platform::Clock;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBytesPerFrame = 2;
constexpr auto kIdleWait = 100ms;
// The shortest wait between two looks at the stream. The worker never blocks in a read: on some
// audio paths a blocked read does not return when the stream is stopped.
constexpr auto kPollSlice = 5ms;
// The longest wait; it bounds how late a stop is seen and keeps the device's own buffer from
// filling up.
constexpr auto kLongestWait = 40ms;
// How early the worker wakes before the sound it waits for is due.
constexpr auto kWakeMargin = 5ms;
// Sound read but not yet fed that a worker keeps beyond one buffer. A worker that falls further
// behind (a busy machine) drops the oldest sound, as the device itself does on an overflow, so a
// command never fires long after it was said.
constexpr std::size_t kMaxBacklogBytes = static_cast<std::size_t>(kSampleRate) * kBytesPerFrame;

app::Published<std::function<void(const FeedEvent&)>> g_feed_observer;

Clock::duration frames_duration(long frames) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(frames) / static_cast<double>(kSampleRate)));
}

std::string result_text(const std::string& json, const char* member) {
    return app::to_lower(app::trim(app::json::string_member(json, member).value_or("")));
}

enum class WaitOutcome { ready, stopped, error };

// The loop's reading side: sound taken from the source and not yet fed, when the source last
// delivered, and whether it has stopped delivering.
class Gatherer {
  public:
    Gatherer(const LoopParts& parts, LoopStats& stats) : parts_(parts), stats_(stats) {}
    Gatherer(const Gatherer&) = delete;
    Gatherer& operator=(const Gatherer&) = delete;
    // A listener that ends is no longer stalled.
    ~Gatherer() {
        if (stall_.stalled())
            clear_sound_stall();
    }

    // Gathers at least `frames` frames, until the loop is told to stop or the source reports an
    // error. Whatever the source holds is taken at once, each time it holds anything, and never
    // more: a read never waits for sound. Taking only whole buffers would leave the sound
    // server's last packet half read between reads, and with PulseAudio behind ALSA a half-read
    // packet deadlocks the reading thread inside libpulse when the server goes away.
    WaitOutcome gather(long frames, std::string& error) {
        const std::size_t wanted = static_cast<std::size_t>(frames) * kBytesPerFrame;
        for (;;) {
            if (!parts_.keep_running())
                return WaitOutcome::stopped;
            const Clock::time_point look = parts_.clock->now();
            const std::optional<Clock::time_point> look_before = previous_look_;
            previous_look_ = look;
            long available = 0;
            SourceStatus status = parts_.source->available(available);
            if (status.kind == SourceStatus::Kind::error) {
                error = status.error;
                return WaitOutcome::error;
            }
            if (status.kind == SourceStatus::Kind::overflowed) {
                ++stats_.overflows;
                available = 0;
            }
            report_sound_stall(stall_.look(look, available > 0));
            if (available > 0) {
                const std::size_t had = pending_.size();
                pending_.resize(had + static_cast<std::size_t>(available) * kBytesPerFrame);
                status = parts_.source->read(pending_.data() + had, available);
                if (status.kind == SourceStatus::Kind::error) {
                    pending_.resize(had);
                    error = status.error;
                    return WaitOutcome::error;
                }
                if (status.kind == SourceStatus::Kind::overflowed)
                    ++stats_.overflows;  // the data read is still good
                // The sound came some time after the look before this one.
                delivered_after_ = look_before.value_or(look);
                if (pending_.size() > wanted + kMaxBacklogBytes) {
                    const std::size_t drop = pending_.size() - (wanted + kMaxBacklogBytes);
                    stats_.dropped_frames += static_cast<long>(drop / kBytesPerFrame);
                    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(drop));
                }
                continue;  // until the source holds nothing more
            }
            if (pending_.size() >= wanted)
                return WaitOutcome::ready;
            parts_.clock->sleep_for(wait_before_next_look(frames, wanted));
        }
    }

    // Moves the oldest `frames` frames into `buffer`.
    void take(long frames, std::vector<char>& buffer) {
        const auto end = pending_.begin() + frames * static_cast<long>(kBytesPerFrame);
        buffer.assign(pending_.begin(), end);
        pending_.erase(pending_.begin(), end);
    }

  private:
    // Sound arrives in real time: the frames still missing cannot all be there sooner than
    // their duration after the last delivery, which came after the look before it. The worker
    // sleeps until that moment is near (in waits of at most kLongestWait, so a stop is seen
    // soon) and from then on looks every poll slice.
    Clock::duration wait_before_next_look(long frames, std::size_t wanted) const {
        if (!delivered_after_)
            return kPollSlice;
        const long missing = static_cast<long>((wanted - pending_.size()) / kBytesPerFrame);
        const auto wake = *delivered_after_ + frames_duration(missing) - kWakeMargin;
        const Clock::duration longest = std::max<Clock::duration>(
            kPollSlice, std::min<Clock::duration>(kLongestWait, frames_duration(frames) / 2));
        return std::clamp<Clock::duration>(wake - parts_.clock->now(), kPollSlice, longest);
    }

    const LoopParts& parts_;
    LoopStats& stats_;
    std::vector<char> pending_;
    std::optional<Clock::time_point> previous_look_;
    std::optional<Clock::time_point> delivered_after_;
    StallWatch stall_;
};

void handle_detection(const LoopParts& parts, const std::string& keyword,
                      const std::string& command) {
    app::print_to_ui("🎙️ Detected: '" + keyword + "'");
    const bool paused = app::listening_is_paused;
    if (paused && command != "<resume>") {
        app::print_to_ui("   ( Listening paused, ignored last command )");
    } else if (!paused && command == "<resume>") {
        // Already listening: nothing to resume.
    } else {
        for (auto& branch : macro::command_str_split(command, app::separator_concurrent))
            parts.start_macro(std::move(branch));
    }
}

}  // namespace

void set_feed_observer(std::function<void(const FeedEvent&)> observer) {
    g_feed_observer.store(std::move(observer));
}

LoopStats run_listening_loop(const LoopParts& parts) {
    LoopStats stats;
    Gatherer gatherer(parts, stats);
    // Unset until the first detection, so the first one is never held back.
    std::optional<Clock::time_point> last_detection_time;
    std::vector<char> buffer;
    while (parts.keep_running()) {
        if (!parts.source->is_active()) {
            parts.clock->sleep_for(kIdleWait);
            continue;
        }
        const long frames = app::frames_per_buffer.load();
        std::string error;
        WaitOutcome outcome = gatherer.gather(frames, error);
        if (outcome == WaitOutcome::stopped)
            break;
        if (outcome == WaitOutcome::error) {
            app::print_to_ui("I/O Error detected during read: " + error +
                             ". Worker performing self-cleanup.");
            // A stop that ended the read has already been handled; any other failure leaves a
            // listener without a worker, so the button must go back to "Start Listening".
            if (parts.keep_running()) {
                parts.post_stop();
                if (parts.device_lost)
                    parts.device_lost(error);
            }
            break;
        }
        gatherer.take(frames, buffer);

        const auto observer = g_feed_observer.load();
        if (*observer)
            (*observer)({false, buffer.data(), frames, parts.clock->now()});
        const int decoded =
            parts.recognizer->accept_waveform(buffer.data(), static_cast<int>(buffer.size()));
        ++stats.buffers_fed;
        if (decoded < 0) {
            app::print_to_ui(
                "Unexpected error during stream read: the recognizer could not decode the audio. "
                "Stopping listener.");
            parts.post_stop();
            break;
        }
        const std::string text = decoded == 1
                                     ? result_text(parts.recognizer->result(), "text")
                                     : result_text(parts.recognizer->partial_result(), "partial");
        const Clock::time_point now = parts.clock->now();
        if (*observer)
            (*observer)({true, buffer.data(), frames, now});
        if (text.empty())
            continue;
        if (last_detection_time &&
            std::chrono::duration<double>(now - *last_detection_time).count() <=
                app::DEBOUNCE_TIME.load())
            continue;

        auto keywords = app::KEYWORD_MAP.load();
        if (const std::string* keyword = find_keyword(*keywords, text)) {
            handle_detection(parts, *keyword, *keywords->get(*keyword));
            last_detection_time = now;
            parts.recognizer->reset();
        }
    }
    return stats;
}

void run_worker(Worker& self, const std::shared_future<void>& previous, const WorkerParts& parts) {
    // A new worker opens the device only once the previous one has let go of it.
    if (previous.valid() &&
        previous.wait_for(parts.predecessor_patience) != std::future_status::ready) {
        app::print_to_ui(kPredecessorStillClosing);
        previous.wait();
    }
    auto keep_running = [&self] { return app::is_listening && !self.stop; };
    if (!keep_running())
        return;  // stopped while waiting: the device stays closed

    std::unique_ptr<ListenerDevice> device = parts.make_device();
    try {
        if (device->open()) {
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

            run_listening_loop({&device->source(), &device->recognizer(), parts.clock, keep_running,
                                parts.start_macro, parts.post_stop, parts.device_lost});
        }
    } catch (const std::exception& e) {
        app::print_to_ui(std::string("Unexpected error during stream read: ") + e.what() +
                         ". Stopping listener.");
        parts.post_stop();
    }
    device->close();
}

}  // namespace listener
