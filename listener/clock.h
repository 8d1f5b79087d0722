#pragma once

// The listener's time: monotonic, so a change of the wall clock moves neither the debounce
// interval nor the polling. A virtual clock stands in for it in tests.

#include <chrono>

namespace listener {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(duration span) = 0;
};

// The steady clock and real sleeping.
Clock& steady_clock();

}  // namespace listener
