#pragma once

#include <chrono>
#include <memory>

namespace platform {

// Where the macro engine and the keyboard backends take the time and wait. The program runs on
// the monotonic clock of the system; tests hand in a clock of their own that does not wait.
class Clock {
  public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    virtual ~Clock() = default;

    virtual time_point now() = 0;
    // Returns once now() has reached `deadline` (at once when it has already).
    virtual void sleep_until(time_point deadline) = 0;

    void sleep_for(duration length) { sleep_until(now() + length); }
};

// Seconds as a clock duration, rounded to the nearest nanosecond (0.3 s is 300 ms, not a
// nanosecond less).
inline Clock::duration seconds_to_duration(double seconds) {
    return std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The system's monotonic clock, and real sleeping. One for the whole process.
std::shared_ptr<Clock> system_clock();

}  // namespace platform
