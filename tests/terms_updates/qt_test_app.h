#pragma once

class QApplication;

namespace terms_updates_test {

// The one application object of the test process, made on first use (on the main thread).
QApplication& qt_app();

// Runs the event loop until `done()` holds or `deadline_ms` passes; the final value of done().
template <typename Pred>
bool process_events_until(Pred done, int deadline_ms);

}  // namespace terms_updates_test

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace terms_updates_test {

template <typename Pred>
bool process_events_until(Pred done, int deadline_ms) {
    QDeadlineTimer deadline(deadline_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace terms_updates_test
