/*
 * Simulates time that moves only when someone sleeps: sleep_until jumps to the deadline and, on
 * the way, runs the actions due by then on the sleeping thread. With actions at 10 and 30, a sleep
 * from 0 to 20 runs the first at 10, records one wake at 20 and leaves the second queued.
 */
#include "platform/virtual_clock.h"

#include <algorithm>
#include <utility>

namespace platform {

VirtualClock::time_point VirtualClock::now() {
    std::lock_guard lock(mutex_);
    return time_point(now_);
}

VirtualClock::duration VirtualClock::elapsed() {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::sleep_until(time_point deadline) {
    const duration end = deadline.time_since_epoch();
    for (;;) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            auto due =
                std::min_element(actions_.begin(), actions_.end(),
                                 [](const Action& a, const Action& b) { return a.when < b.when; });
            if (due == actions_.end() || due->when > end) {
                // A deadline already past does not turn time back, but is still recorded as a
                // wake.
                now_ = std::max(now_, end);
                wakes_.push_back(now_);
                return;
            }
            now_ = std::max(now_, due->when);
            // Taken out of the list and run after the lock is released, so the action can itself
            // call now() or at().
            action = std::move(due->run);
            actions_.erase(due);
        }
        action();
    }
}

void VirtualClock::at(duration when, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_.push_back({when, std::move(action)});
}

std::vector<VirtualClock::duration> VirtualClock::wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

}  // namespace platform
