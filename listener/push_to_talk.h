#pragma once

// Push-to-talk: whether the listener hears, by a key or mouse button. In `hold` mode listening is
// open while the key is held and for the release delay after it comes up (so the end of a word
// is still heard); in `toggle` mode each press opens or closes it. While it is closed the
// recognizer gets no sound and nothing fires.
//
// The gate is told of presses and releases with their times (by the thread that observes the
// key) and answers the listener worker, which asks whether a buffer of sound was recorded while
// listening was open. Times are those of the clock the loop runs on. Any thread.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "core/options.h"
#include "platform/clock.h"

namespace listener {

class PushToTalkGate {
  public:
    using time_point = platform::Clock::time_point;

    // Sets the mode and the key's name (for what is logged and shown). A change of the mode or of
    // the key forgets what was pressed: listening is closed until the key is pressed. Mode off:
    // always open.
    void configure(core::PushToTalk mode, const std::string& key);
    // Seconds listening stays open after a held key comes up; from the next release on.
    void set_release_delay(double seconds);

    void press(time_point at);
    void release(time_point at);

    // Whether listening was open at any moment from `from` to `to` (always, with the mode off).
    bool open_during(time_point from, time_point to) const;
    bool open_at(time_point at) const { return open_during(at, at); }

    core::PushToTalk mode() const;
    std::string key() const;

  private:
    // A stretch of time listening was open; `end` is time_point::max() while it is.
    struct Open {
        time_point begin;
        time_point end;
    };
    static constexpr std::size_t kStretchesKept = 32;

    bool open_now() const { return !open_.empty() && open_.back().end == time_point::max(); }

    mutable std::mutex mutex_;
    core::PushToTalk mode_ = core::PushToTalk::off;
    std::string key_;
    platform::Clock::duration release_delay_ = platform::seconds_to_duration(0.3);
    bool held_ = false;
    std::deque<Open> open_;  // the latest stretches, oldest first
};

// The log line that says how push-to-talk works: "Push-to-talk: hold f13", "Push-to-talk: toggle
// f13", "Push-to-talk: off".
std::string push_to_talk_line(core::PushToTalk mode, const std::string& key);

}  // namespace listener
