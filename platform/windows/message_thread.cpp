#include "message_thread.h"

#include <future>
#include <stdexcept>
#include <utility>

namespace platform::win {

MessageThread::MessageThread(std::function<std::string()> set_up, std::function<void()> tear_down) {
    std::promise<std::string> started;
    std::future<std::string> start_result = started.get_future();
    thread_ = std::thread([this, promise = std::move(started), set_up = std::move(set_up),
                           tear_down = std::move(tear_down)]() mutable {
        // Makes the thread's message queue before anyone can post to it.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread_id_ = GetCurrentThreadId();
        std::string error;
        try {
            error = set_up();
        } catch (const std::exception& e) {
            error = e.what();
        }
        const bool running = error.empty();
        promise.set_value(std::move(error));
        if (!running)
            return;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        tear_down();
    });
    const std::string error = start_result.get();
    if (!error.empty()) {
        thread_.join();
        throw std::runtime_error(error);
    }
}

MessageThread::~MessageThread() {
    // The queue exists (made before the constructor returned), so the post cannot miss it; only
    // a full queue refuses it, for a moment.
    while (!PostThreadMessageW(thread_id_, WM_QUIT, 0, 0))
        Sleep(1);
    thread_.join();
}

}  // namespace platform::win
