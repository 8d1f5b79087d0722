#pragma once

// A thread with a message loop of its own, for what the system delivers through a thread's
// messages: the hooks of the desktop watchers (low-level keyboard and mouse hooks, window event
// hooks), which run their procedure on the thread that set them while it waits for messages.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

namespace platform::win {

class MessageThread {
  public:
    // Starts the thread, which runs `set_up` first and returns once it has: set_up returns ""
    // when it worked, else why it did not, which the constructor throws as std::runtime_error
    // (the thread has ended then, without running `tear_down`). Then the thread dispatches its
    // messages until the MessageThread goes, and runs `tear_down` last, on the thread.
    MessageThread(std::function<std::string()> set_up, std::function<void()> tear_down);
    // Ends the message loop and waits for the thread.
    ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

  private:
    std::thread thread_;
    DWORD thread_id_ = 0;
};

}  // namespace platform::win
