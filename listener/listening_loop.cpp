#include "listener/listening_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/published.h"
#include "core/state.h"
#include "core/text.h"
#include "listener/listening.h"
#include "listener/sound_watch.h"
#include "macro/keyword_commands.h"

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

core::Published<std::function<void(const FeedEvent&)>> g_feed_observer;
std::atomic<bool> g_ignore_other_speech{true};

// What "[unk]" becomes for matching: as long, and made of a character no keyword holds.
const std::string kUnknownMask(std::string_view(kUnknownWord).size(), '\x1f');

Clock::duration frames_duration(long frames) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(frames) / static_cast<double>(kSampleRate)));
}

enum class WaitOutcome { ready, stopped, error, renewed };

// When the sound of a buffer came, on the loop's clock.
struct SoundTimes {
    Clock::time_point from;
    Clock::time_point to;
};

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
            if (parts_.next_recognizer) {
                if (Recognizer* next = parts_.next_recognizer()) {
                    renewed_ = next;
                    return WaitOutcome::renewed;
                }
            }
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
            const StallWatch::Change stall = stall_.look(look, available > 0);
            report_sound_stall(stall);
            if (stall != StallWatch::Change::none && parts_.board != nullptr)
                parts_.board->set_no_sound(stall == StallWatch::Change::stalled);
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
                if (parts_.board != nullptr)
                    parts_.board->sound(pending_.data() + had, available);
                // The sound came some time after the look before this one.
                delivered_after_ = look_before.value_or(look);
                delivered_by_ = look;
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

    // The recognizer that gather() returned WaitOutcome::renewed for.
    Recognizer* renewed() const { return renewed_; }

    // Moves the oldest `frames` frames into `buffer`, and tells when they came: the newest sound
    // came by the last look that found some, and these frames that much earlier than the sound
    // still pending.
    SoundTimes take(long frames, std::vector<char>& buffer) {
        const auto end = pending_.begin() + frames * static_cast<long>(kBytesPerFrame);
        buffer.assign(pending_.begin(), end);
        pending_.erase(pending_.begin(), end);
        const Clock::time_point newest = delivered_by_.value_or(parts_.clock->now());
        const Clock::time_point to =
            newest - frames_duration(static_cast<long>(pending_.size() / kBytesPerFrame));
        return {to - frames_duration(frames), to};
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
    std::optional<Clock::time_point> delivered_by_;
    Recognizer* renewed_ = nullptr;
};

// The recognizer's words, trimmed and in lower case.
std::string heard_text(const std::string& text) {
    return core::to_lower(core::trim(text));
}

bool holds(const std::string& longer, const std::string& shorter) {
    return longer.find(shorter) != std::string::npos;
}

// Where each word of a text (words are separated by spaces) starts.
std::vector<std::size_t> word_starts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ' ' && (at == 0 || text[at - 1] == ' '))
            starts.push_back(at);
    }
    return starts;
}

// --- Bursts of speech --------------------------------------------------------------------------

// Tells speech from the quiet around it by the sound's level, in frames of 10 ms: a frame is
// speech when it is well above the quietest sound of the last two seconds, so a fan, a hum or a
// noisy room becomes the quiet once it has gone on for that long. A burst is speech up to a pause
// of quiet; a command is a short burst of its own, while talk and noise go on.
class LevelDetector {
  public:
    // What the sound has shown since the last look.
    struct Look {
        bool burst_closed = false;  // a pause closed a burst of speech
        bool in_burst = false;      // at the end of the sound taken, a burst goes on
        bool long_burst = false;    // the burst closed (or, when none was, the one going on)
                                    // lasted longer than a command
    };

    // Takes `frames` samples. With `gate`, what comes after the end of a burst and before the next
    // one becomes digital silence, so the recognizer hears quiet there and not the room.
    void take(char* data, long frames, bool gate) {
        for (long i = 0; i < frames; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, data + i * static_cast<long>(kBytesPerFrame), kBytesPerFrame);
            energy_ += static_cast<double>(sample) * sample;
            if (++in_frame_ < kFrameSamples)
                continue;
            end_frame();
            if (gate && quiet_frames_ > kGateHangoverFrames) {
                const long from = std::max(0L, i + 1 - kFrameSamples);
                std::memset(data + from * static_cast<long>(kBytesPerFrame), 0,
                            static_cast<std::size_t>(i + 1 - from) * kBytesPerFrame);
            }
        }
    }

    // Forgets the burst going on, keeping what it knows of the quiet: the next speech begins a
    // burst (listening opens; what was said before it is not part of what is heard).
    void begin_anew() {
        spoke_ = false;
        quiet_frames_ = kPauseFrames;
        burst_frames_ = 0;
        burst_closed_ = false;
        closed_long_ = false;
    }

    Look look() {
        Look seen;
        seen.burst_closed = burst_closed_;
        seen.in_burst = in_burst();
        seen.long_burst = burst_closed_ ? closed_long_ : burst_frames_ > kLongestCommandFrames;
        burst_closed_ = false;
        return seen;
    }

  private:
    static constexpr long kFrameSamples = kSampleRate / 100;
    // Quiet that ends a burst: longer than the stops inside words, shorter than the pause people
    // leave between two commands (0.2 s).
    static constexpr int kPauseFrames = 15;
    // Speech is this much louder than the floor.
    static constexpr double kSpeechAboveFloorDb = 12.0;
    // Nothing quieter is speech, and the floor is never taken lower (digital silence).
    static constexpr double kQuietestSpeechDb = -60.0;
    static constexpr double kLowestFloorDb = -70.0;
    // The floor is the quietest frame of the last 2 s, kept as the minima of 100 ms blocks.
    static constexpr int kBlockFrames = 10;
    static constexpr std::size_t kFloorBlocks = 20;
    static constexpr int kLongestCommandFrames = 150;
    // Sound that the gate lets through after a burst's last speech frame.
    static constexpr int kGateHangoverFrames = 10;

    bool in_burst() const { return spoke_ && quiet_frames_ < kPauseFrames; }

    void end_frame() {
        // dB below full scale (digital silence is -90).
        const double db = 10.0 * std::log10(energy_ / kFrameSamples + 1.0) - 90.3;
        energy_ = 0;
        in_frame_ = 0;
        if (block_frames_ == 0)
            block_minima_.push_back(db);
        else
            block_minima_.back() = std::min(block_minima_.back(), db);
        block_frames_ = (block_frames_ + 1) % kBlockFrames;
        if (block_minima_.size() > kFloorBlocks)
            block_minima_.pop_front();
        const double floor =
            std::max(*std::min_element(block_minima_.begin(), block_minima_.end()), kLowestFloorDb);
        if (db > floor + kSpeechAboveFloorDb && db > kQuietestSpeechDb) {
            // Short quiet inside a burst counts to its length.
            burst_frames_ = in_burst() ? burst_frames_ + quiet_frames_ + 1 : 1;
            spoke_ = true;
            quiet_frames_ = 0;
        } else if (++quiet_frames_ == kPauseFrames && spoke_) {
            burst_closed_ = true;
            closed_long_ = burst_frames_ > kLongestCommandFrames;
        }
    }

    double energy_ = 0;
    long in_frame_ = 0;
    std::deque<double> block_minima_;
    int block_frames_ = 0;
    bool spoke_ = false;
    int quiet_frames_ = kPauseFrames;
    int burst_frames_ = 0;
    bool burst_closed_ = false;
    bool closed_long_ = false;
};

// --- Keywords in what was heard ----------------------------------------------------------------

// Keeps one fire per spoken keyword. The recognizer's text of an utterance grows and changes as
// it hears more: a keyword found in it fires once, and stays fired while the utterance goes on,
// whatever the text then gains or loses around it. Each keyword of the text that is not one
// already fired is new; the same keyword said twice in one utterance is two keywords.
//
// While other speech is ignored, a new keyword fires only once the burst of speech that holds it
// is over (the level detector heard the pause after it, or the recognizer the end of the
// utterance), and only if that burst was short and nothing but keywords: talk around a keyword,
// and noise, start nothing.
class KeywordSpotter {
  public:
    // The place in `keywords` of the keyword that fires now for `text`, the utterance heard so far
    // (all of it when `ended`), if `may_fire`. `level` is what the level detector saw of the same
    // sound, or nullptr when other speech is not ignored. A new keyword held back (by `may_fire`
    // or its burst) fires on a later text that still holds it; one still held back when its
    // utterance ends does not.
    std::optional<std::size_t> hear(const core::KeywordMap& keywords, const std::string& text,
                                    bool ended, bool may_fire, const LevelDetector::Look* level) {
        const std::vector<std::size_t> starts = word_starts(text);
        const std::vector<KeywordOccurrence> found = keyword_occurrences(keywords, text);
        track(keywords, found, starts);
        if (level && level->burst_closed) {
            closed_to_ = level->in_burst ? std::max(burst_from_, previous_words_) : starts.size();
            closed_long_ = level->long_burst;
        } else if (level && closed_to_ && !level->in_burst) {
            // Words that the recognizer gives late, in the quiet, belong to the closed burst.
            closed_to_ = std::max(*closed_to_, starts.size());
        }
        if (level && closed_to_ && (level->burst_closed || !level->in_burst)) {
            // Where the next burst will begin. The first words of a keyword that end this burst
            // are the start of the next: "look", a pause, "back" is "look back".
            next_from_ = keyword_words(keywords, text, starts, burst_from_, *closed_to_)
                             .value_or(*closed_to_);
        }
        // Once the next burst has begun, the one before is over for good.
        const bool next_began = level && closed_to_ && level->in_burst;
        if (next_began && !level->burst_closed)
            begin_next_burst();

        std::optional<std::size_t> fire;
        if (may_fire)
            fire = choose(keywords, text, starts, ended, level);
        if (fire) {
            fired_.push_back(pending_[*fire]);
            pending_.erase(pending_.begin() + static_cast<long>(*fire));
        }
        if (next_began && level->burst_closed)
            begin_next_burst();
        previous_words_ = starts.size();
        std::optional<std::size_t> place;
        if (fire)
            place = place_of(keywords, fired_.back().keyword);
        if (ended)
            *this = KeywordSpotter();
        return place;
    }

  private:
    void begin_next_burst() {
        burst_from_ = next_from_;
        closed_to_.reset();
    }

    // A keyword in the utterance's text.
    struct Heard {
        std::string keyword;
        std::size_t word = 0;  // the word of the text it starts at
    };

    static std::size_t place_of(const core::KeywordMap& keywords, const std::string& keyword) {
        return static_cast<std::size_t>(keywords.find(keyword) - keywords.begin());
    }

    // The word that byte `at` of the text is part of.
    static std::size_t word_of(const std::vector<std::size_t>& starts, std::size_t at) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), at);
        return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
    }

    // Matches the keywords fired and pending in this utterance to those of the new text, each to
    // the nearest of the same name, else of a name that holds its name or that its name holds
    // ("go" fired on "go", and the text then grew to "go left"); what is left of the text's
    // keywords is new and joins the pending ones.
    void track(const core::KeywordMap& keywords, const std::vector<KeywordOccurrence>& found,
               const std::vector<std::size_t>& starts) {
        std::vector<Heard> now;
        for (const auto& o : found)
            now.push_back(
                {(keywords.begin() + static_cast<long>(o.keyword))->first, word_of(starts, o.at)});
        std::vector<bool> known(now.size(), false);
        auto match = [&](Heard& before) {
            std::optional<std::size_t> best;
            auto cost = [&](std::size_t i) {
                const std::size_t distance = now[i].word > before.word ? now[i].word - before.word
                                                                       : before.word - now[i].word;
                return std::pair{now[i].keyword != before.keyword, distance};
            };
            for (std::size_t i = 0; i < now.size(); ++i) {
                const bool alike = now[i].keyword == before.keyword ||
                                   holds(now[i].keyword, before.keyword) ||
                                   holds(before.keyword, now[i].keyword);
                if (!known[i] && alike && (!best || cost(i) < cost(*best)))
                    best = i;
            }
            if (!best)
                return false;
            known[*best] = true;
            before = now[*best];
            return true;
        };
        for (Heard& fired : fired_)
            match(fired);
        std::erase_if(pending_, [&](Heard& p) { return !match(p); });
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!known[i])
                pending_.push_back(now[i]);
        }
    }

    // Which pending keyword fires now, if any: the first in the profile of those that may.
    std::optional<std::size_t> choose(const core::KeywordMap& keywords, const std::string& text,
                                      const std::vector<std::size_t>& starts, bool ended,
                                      const LevelDetector::Look* level) const {
        std::size_t from = 0, to = starts.size();
        if (level) {
            // The burst that is over: the one the pause closed, or at the utterance's end the
            // one going on.
            if (closed_to_)
                to = *closed_to_;
            else if (!ended)
                return std::nullopt;
            from = burst_from_;
            const bool long_burst = closed_to_ ? closed_long_ : level->long_burst;
            if (long_burst || !keyword_words(keywords, text, starts, from, to))
                return std::nullopt;
        }
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (pending_[i].word < from || pending_[i].word >= to)
                continue;
            if (!chosen || place_of(keywords, pending_[i].keyword) <
                               place_of(keywords, pending_[*chosen].keyword))
                chosen = i;
        }
        return chosen;
    }

    // Whether words `from` to `to` of `text` are all part of keywords, but for the last ones,
    // which may be the first words of a keyword whose rest is still to be heard: where the
    // keywords end (`to`, or the first of those last words); nothing when other words are among
    // them. A keyword that gave way to another where they overlap counts ("left" of "go left"
    // behind "go").
    static std::optional<std::size_t> keyword_words(const core::KeywordMap& keywords,
                                                    const std::string& text,
                                                    const std::vector<std::size_t>& starts,
                                                    std::size_t from, std::size_t to) {
        const std::string heard = core::replace_all(text, kUnknownWord, kUnknownMask);
        std::vector<bool> covered(heard.size(), false);
        for (const auto& [keyword, command] : keywords) {
            if (keyword.empty())
                continue;
            for (std::size_t at = heard.find(keyword); at != std::string::npos;
                 at = heard.find(keyword, at + 1))
                std::fill_n(covered.begin() + static_cast<long>(at), keyword.size(), true);
        }
        std::optional<std::size_t> loose;  // the first of the words at the end that are not
        for (std::size_t w = from; w < to && w < starts.size(); ++w) {
            const std::size_t end = std::min(text.find(' ', starts[w]), text.size());
            const bool in =
                std::any_of(covered.begin() + static_cast<long>(starts[w]),
                            covered.begin() + static_cast<long>(end), [](bool c) { return c; });
            if (in && loose)
                return std::nullopt;
            if (!in && !loose)
                loose = w;
        }
        if (!loose)
            return to;
        const std::size_t tail_end = to < starts.size() ? starts[to] : text.size();
        const std::string tail = core::trim(text.substr(starts[*loose], tail_end - starts[*loose]));
        const bool begins_keyword =
            std::any_of(keywords.begin(), keywords.end(), [&](const auto& entry) {
                return entry.first.size() > tail.size() && entry.first.starts_with(tail + " ");
            });
        return begins_keyword ? loose : std::nullopt;
    }

    std::vector<Heard> fired_;    // in the utterance going on
    std::vector<Heard> pending_;  // new keywords not fired yet
    // While other speech is ignored: the first word of the burst going on (or of the one closed),
    // and while a pause has closed that burst, where its words end.
    std::size_t burst_from_ = 0;
    std::optional<std::size_t> closed_to_;
    std::size_t next_from_ = 0;
    bool closed_long_ = false;
    std::size_t previous_words_ = 0;  // in the text of the buffer before
};

void handle_detection(const LoopParts& parts, const std::string& keyword,
                      const std::string& command) {
    core::print_to_ui("🎙️ Detected: '" + keyword + "'");
    const bool paused = core::listening_is_paused;
    if (paused && command != "<resume>") {
        core::print_to_ui("   ( Listening paused, ignored last command )");
    } else if (!paused && command == "<resume>") {
        // Already listening: nothing to resume.
    } else {
        // The command as the profiles were read into a tree; its "<||>" branches are its own.
        parts.start_macro(*macro::active_command(keyword, command));
    }
}

// What the loop makes of the sound and of the recognizer's texts: the level detector, the
// keyword spotter and the debounce time between two detections.
class Hearing {
  public:
    Hearing(const LoopParts& parts, bool ignore_other_speech)
        : parts_(parts), ignore_other_speech_(ignore_other_speech) {}

    // Looks at a buffer before the recognizer gets it; while other speech is ignored, the quiet
    // between bursts of speech becomes digital silence.
    void take(char* data, long frames) { level_.take(data, frames, ignore_other_speech_); }

    // Listening opens (push-to-talk): what comes is heard as if nothing had come before it.
    void open() { level_.begin_anew(); }
    // A new recognizer hears from now on: its texts start afresh, and what the spotter kept of
    // the old one's utterance (keywords fired or still pending) is forgotten, so none of it
    // fires. The debounce time and the bursts of the sound go on.
    void new_recognizer() { spotter_ = KeywordSpotter(); }

    // Acts on the recognizer's text for the sound taken so far: the utterance heard so far, or
    // all of it when it `ended`.
    void heard(const std::string& recognized, bool ended, Clock::time_point now) {
        const std::string text = heard_text(recognized);
        const bool may_fire = !last_detection_time_ ||
                              std::chrono::duration<double>(now - *last_detection_time_).count() >
                                  core::DEBOUNCE_TIME.load();
        auto keywords = core::KEYWORD_MAP.load();
        const LevelDetector::Look seen = level_.look();
        if (const auto found = spotter_.hear(*keywords, text, ended, may_fire,
                                             ignore_other_speech_ ? &seen : nullptr)) {
            const auto& [keyword, command] = *(keywords->begin() + static_cast<long>(*found));
            handle_detection(parts_, keyword, command);
            if (parts_.board != nullptr)
                parts_.board->detected(keyword);
            last_detection_time_ = now;
        }
    }

  private:
    const LoopParts& parts_;
    const bool ignore_other_speech_;
    LevelDetector level_;
    KeywordSpotter spotter_;
    // Unset until the first detection, so the first one is never held back.
    std::optional<Clock::time_point> last_detection_time_;
};

}  // namespace

void set_ignore_other_speech(bool on) {
    g_ignore_other_speech = on;
}

bool ignore_other_speech() {
    return g_ignore_other_speech;
}

void set_feed_observer(std::function<void(const FeedEvent&)> observer) {
    g_feed_observer.store(std::move(observer));
}

std::vector<KeywordOccurrence> keyword_occurrences(const core::KeywordMap& keywords,
                                                   const std::string& text) {
    // Unknown speech is no text to match: "[unk]" must not give "unk" or "u".
    const std::string heard = core::replace_all(text, kUnknownWord, kUnknownMask);
    std::vector<KeywordOccurrence> found;
    auto overlaps = [&](std::size_t at, std::size_t length) {
        return std::any_of(found.begin(), found.end(), [&](const KeywordOccurrence& o) {
            return at < o.at + o.length && o.at < at + length;
        });
    };
    std::size_t index = 0;
    for (const auto& [keyword, command] : keywords) {
        if (!keyword.empty()) {
            for (std::size_t at = heard.find(keyword); at != std::string::npos;
                 at = heard.find(keyword, at + 1)) {
                if (!overlaps(at, keyword.size()))
                    found.push_back({index, at, keyword.size()});
            }
        }
        ++index;
    }
    std::sort(found.begin(), found.end(),
              [](const KeywordOccurrence& a, const KeywordOccurrence& b) { return a.at < b.at; });
    return found;
}

LoopStats run_listening_loop(const LoopParts& parts) {
    LoopStats stats;
    Gatherer gatherer(parts, stats);
    // Read once: the recognizer's grammar, made at the same start, follows the same setting.
    Hearing hearing(parts, ignore_other_speech());
    Recognizer* recognizer = parts.recognizer;
    std::vector<char> buffer;
    // Whether the buffer before was open to the recognizer (push-to-talk), and whether the
    // recognizer holds sound of an utterance that has not ended.
    bool was_open = false;
    bool utterance_open = false;
    while (parts.keep_running()) {
        if (!parts.source->is_active()) {
            parts.clock->sleep_for(kIdleWait);
            continue;
        }
        const long frames = core::frames_per_buffer.load();
        std::string error;
        WaitOutcome outcome = gatherer.gather(frames, error);
        if (outcome == WaitOutcome::stopped)
            break;
        if (outcome == WaitOutcome::renewed) {
            recognizer = gatherer.renewed();
            hearing.new_recognizer();
            utterance_open = false;
            continue;
        }
        if (outcome == WaitOutcome::error) {
            core::print_to_ui("I/O Error detected during read: " + error +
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
        const SoundTimes times = gatherer.take(frames, buffer);
        const bool open = parts.gate == nullptr || parts.gate->open_during(times.from, times.to);
        if (open && !was_open)
            hearing.open();
        was_open = open;
        // The level detector hears everything, so it knows the quiet of the room at an opening.
        hearing.take(buffer.data(), frames);
        if (!open) {
            // The sound is read, so the device never overflows, and goes nowhere. At the closing
            // the utterance going on ends, and a keyword it holds may fire.
            ++stats.buffers_closed;
            if (utterance_open) {
                utterance_open = false;
                ++stats.flushes;
                const std::string text = recognizer->final_result();
                if (parts.board != nullptr)
                    parts.board->heard(text, true);
                hearing.heard(text, true, parts.clock->now());
            }
            continue;
        }

        const auto observer = g_feed_observer.load();
        if (*observer)
            (*observer)({false, buffer.data(), frames, parts.clock->now()});
        const int decoded =
            recognizer->accept_waveform(buffer.data(), static_cast<int>(buffer.size()));
        ++stats.buffers_fed;
        if (decoded < 0) {
            core::print_to_ui(
                "Unexpected error during stream read: the recognizer could not decode the audio. "
                "Stopping listener.");
            parts.post_stop();
            break;
        }
        const bool ended = decoded == 1;
        utterance_open = !ended;
        const std::string text = ended ? recognizer->result() : recognizer->partial_result();
        const Clock::time_point now = parts.clock->now();
        if (*observer)
            (*observer)({true, buffer.data(), frames, now});
        if (parts.board != nullptr)
            parts.board->heard(text, ended);
        hearing.heard(text, ended, now);
    }
    return stats;
}

namespace {

// "🎙️ Listening for: 'jump', 'reload'" between two rule lines: the keywords in force.
void announce_keywords() {
    auto keywords = core::KEYWORD_MAP.load();
    std::string listening_for;
    for (const auto& [keyword, command] : *keywords) {
        if (!listening_for.empty())
            listening_for += ", ";
        listening_for += "'" + keyword + "'";
    }
    core::print_to_ui(rule_line());
    core::print_to_ui("🎙️ Listening for: " + listening_for);
    core::print_to_ui(rule_line());
}

}  // namespace

void run_worker(Worker& self, const std::shared_future<void>& previous, const WorkerParts& parts) {
    // A new worker opens the device only once the previous one has let go of it.
    if (previous.valid() &&
        previous.wait_for(parts.predecessor_patience) != std::future_status::ready) {
        core::print_to_ui(kPredecessorStillClosing);
        previous.wait();
    }
    auto keep_running = [&self] { return core::is_listening && !self.stop; };
    if (!keep_running())
        return;  // stopped while waiting: the device stays closed

    std::unique_ptr<ListenerDevice> device = parts.make_device();
    // Changes counted before the device opens are in what it opens with.
    unsigned keywords_seen = self.keywords_changed.load();
    auto next_recognizer = [&]() -> Recognizer* {
        const unsigned wanted = self.keywords_changed.load();
        if (wanted == keywords_seen)
            return nullptr;
        keywords_seen = wanted;
        core::LogBlock announcement;
        if (!device->renew_recognizer()) {
            // The recognizer in use knows only the old keywords: the listener stops.
            self.stop = true;
            parts.post_stop();
            return nullptr;
        }
        announce_keywords();
        return &device->recognizer();
    };
    try {
        bool opened = false;
        {
            // The opening's lines and the announcement come as one block.
            core::LogBlock announcement;
            opened = device->open();
            if (opened) {
                announce_keywords();
                if (parts.gate != nullptr && parts.gate->mode() != core::PushToTalk::off)
                    core::print_to_ui(push_to_talk_line(parts.gate->mode(), parts.gate->key()));
                if (parts.board != nullptr)
                    parts.board->begin();
            }
        }
        if (opened) {
            run_listening_loop({&device->source(), &device->recognizer(), parts.clock, keep_running,
                                parts.start_macro, parts.post_stop, parts.device_lost, parts.gate,
                                parts.board, next_recognizer});
        }
    } catch (const std::exception& e) {
        core::print_to_ui(std::string("Unexpected error during stream read: ") + e.what() +
                          ". Stopping listener.");
        parts.post_stop();
    }
    device->close();
}

}  // namespace listener
