#pragma once

// A clock that starts at zero and never waits. A sleep moves the time forward at once
// to the sleep's end, so pauses, holds and typing run in no time: tests check the exact time of
// every key event on it, and the profile check runs commands dry on it. Safe to use from several
// threads (the time only moves forward; threads that sleep at once each take it to their own
// deadline).

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace platform {

class VirtualClock final : public Clock {
  public:
    time_point now() override;
    // Moves the time to `deadline`, running on the way, in time order, every action due by then
    // (each at its own time, on the sleeping thread, without the clock's lock).
    void sleep_until(time_point deadline) override;

    // Runs `action` once the time reaches `at` in a sleep (for example a cancel in the middle of a
    // pause). Actions due at the same time run in the order they were given.
    void at(duration when, std::function<void()> action);

    // The time since the clock started.
    duration elapsed();
    // Where each sleep ended, in order.
    std::vector<duration> wakes() const;

  private:
    struct Action {
        duration when;
        std::function<void()> run;
    };

    mutable std::mutex mutex_;
    duration now_{0};
    std::vector<Action> actions_;
    std::vector<duration> wakes_;
};

}  // namespace platform
