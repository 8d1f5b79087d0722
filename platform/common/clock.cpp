/*
 * Supplies the real clock on std::chrono::steady_clock, which changes to the wall time do not
 * move; one instance, built at the first call, is shared by all callers.
 */
#include "platform/clock.h"

#include <thread>

namespace platform {

namespace {

class SteadyClock final : public Clock {
  public:
    time_point now() override {
        return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
    }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace platform
