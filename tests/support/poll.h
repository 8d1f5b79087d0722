#pragma once
// Waiting for a condition without a fixed sleep: polls until it holds or a generous deadline
// passes. For tests that run the Qt event loop while they wait, see event_loop.h.

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `done()` every `pause` until it holds or `deadline` passes; the final value of done().
template <typename Pred>
bool poll_until(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return done();
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace testing_support
