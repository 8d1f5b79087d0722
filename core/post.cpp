#include "core/post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace core {

bool post_to_ui(int delay_ms, std::function<void()> task) {
    QCoreApplication* qapp = QCoreApplication::instance();
    if (qapp == nullptr || !task)
        return false;
    // Queue first, then arm the timer on the UI thread: a timer must be started by the thread
    // that owns its context object, and queued calls keep their order.
    QMetaObject::invokeMethod(
        qapp,
        [delay_ms, task = std::move(task)]() mutable {
            if (delay_ms <= 0) {
                task();
            } else {
                QTimer::singleShot(delay_ms, QCoreApplication::instance(), std::move(task));
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool on_ui_thread() {
    QCoreApplication* qapp = QCoreApplication::instance();
    return qapp != nullptr && QThread::currentThread() == qapp->thread();
}

}  // namespace core
