#pragma once

// A connection of its own to the X display and a thread that reads its events, for the watchers
// that follow the desktop (the focused window, raw keys and buttons). Its X errors are caught
// (x_error_trap.h); a broken connection (the X server gone) ends the thread, not the process.

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "posix_util.h"
#include "x_error_trap.h"

namespace platform {

class XEventThread {
  public:
    // Opens the connection (nothing runs yet); throws std::runtime_error naming the display when
    // it cannot be opened.
    XEventThread();
    // Stops the thread (see stop()) and closes the connection.
    ~XEventThread();
    XEventThread(const XEventThread&) = delete;
    XEventThread& operator=(const XEventThread&) = delete;

    // Until start(), the caller's thread may use the connection; after it, only on_event. (The
    // thread closes a connection that broke, after its last on_event.)
    Display* display() const { return display_; }
    XErrorTrap& errors() { return *errors_; }

    // Calls on_event on the thread for each event of the connection, in order, until stop(). An
    // exception thrown by on_event is dropped. `name` names the thread for the system's tools
    // (at most 15 bytes: ps, top, a debugger).
    void start(const char* name, std::function<void(XEvent&)> on_event);
    // Ends the thread and waits for it: an on_event under way finishes, none starts after.
    // Does nothing when it was not started or has been stopped.
    void stop();

  private:
    void run();
    bool stop_requested() const;
    void close_connection();

    Display* display_ = nullptr;
    std::optional<XErrorTrap> errors_;
    UniqueFd stop_;
    std::function<void(XEvent&)> on_event_;
    std::thread thread_;
};

}  // namespace platform
