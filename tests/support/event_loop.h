#pragma once
// Running the test process's Qt event loop (on the thread that made the application object)
// until something the test waits for has happened.

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <chrono>
#include <thread>

namespace testing_support {

// Runs the event loop until `done()` holds or `deadline` passes; the final value of done().
// Between passes it sleeps `pause`, so a waiting process does not spin a core.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Objects handed to deleteLater() go now too, outside any running loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace testing_support
