#pragma once

// Whether the microphone still delivers sound while the listener runs. A sound server that
// freezes (or a device that stops sending) leaves the stream open and active but silent: no
// error, no data. The listener keeps listening, says so once in the log after two seconds
// without sound and once more when sound comes back, and publishes the state for whoever shows
// what is heard.

#include <chrono>
#include <functional>
#include <optional>

#include "platform/clock.h"

namespace listener {

inline constexpr std::chrono::seconds kSoundStallAfter{2};
inline constexpr const char* kSoundStalledLine =
    "Warning: No sound from the microphone for 2 seconds. Still listening; check the "
    "microphone and the sound server.";
inline constexpr const char* kSoundBackLine = "Sound from the microphone is back.";

// The rule, on the loop's clock: fed with each look at the source, it says when the sound
// stalled and when it came back.
class StallWatch {
  public:
    enum class Change { none, stalled, back };

    // A look at `now` that found sound (`delivered`) or none. The first look starts the count.
    Change look(platform::Clock::time_point now, bool delivered);
    bool stalled() const { return stalled_; }
    // The stream was stopped on purpose: the count starts again at the next look.
    void restart() { last_sound_.reset(); }

  private:
    std::optional<platform::Clock::time_point> last_sound_;
    bool stalled_ = false;
};

// Logs the line of a change and publishes the state (the worker's thread). A listener that ends
// while stalled publishes `false` through `clear_sound_stall` without a line.
void report_sound_stall(StallWatch::Change change);
void clear_sound_stall();

// True while the running listener's microphone delivers no sound (after kSoundStallAfter); false
// when not listening. Any thread.
bool sound_is_stalled();

// Told of each change of sound_is_stalled(), on the listener worker's thread; none by default.
// Installed by whatever shows what is heard.
void set_sound_stall_observer(std::function<void(bool stalled)> observer);

}  // namespace listener
