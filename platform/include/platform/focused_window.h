#pragma once

// Notification of the window that comes to the front (the one with the keyboard focus), on a
// background thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// What is known of a window. Texts are UTF-8 (bytes that are not become U+FFFD); an empty text is
// one the window does not tell.
struct FocusedWindow {
    // The system's handle of the window (X window id; HWND on Windows).
    std::uint64_t id = 0;
    // The file name of the program's executable, without its folder: "xterm", "spacetrader.exe".
    // For a Windows program run by wine on Linux, the Windows program's file name
    // ("spacetrader.exe"), not wine's loader.
    std::string program;
    // X11: WM_CLASS, its instance name (res_name, "xterm"; `xmessage -name spacetrader` gives
    // "spacetrader") and its class (res_class, "XTerm"). Windows: the window class
    // (GetClassNameW) in class_name; class_group stays empty.
    std::string class_name;
    std::string class_group;
    std::string title;
    // The process that owns the window; 0 when unknown (then `program` is empty too).
    std::int64_t pid = 0;
    // The window belongs to this program's own process.
    bool own_process = false;
};

// The focused window cannot be watched (no display, a system that refuses the hook).
class FocusWatchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A running watch. Destroying it stops watching and ends its thread: the destructor waits for a
// notification being delivered to finish, and none is delivered after it returns. It must not be
// destroyed from inside its own handler.
class FocusWatcher {
  public:
    virtual ~FocusWatcher() = default;
};

// Calls on_focus on the watcher's own thread each time a window comes to the front, with what is
// known of it at that moment. Watched by the system's notifications, not by polling.
//   - The window in front when watching starts is not reported; a window is reported again only
//     after another one (or none) was in front. No window in front (the desktop, every window
//     closed) is not reported.
//   - A title changed while the window stays in front is not reported.
//   - Notifications come one at a time, in order; an exception thrown by on_focus is dropped and
//     watching goes on.
// Throws FocusWatchError when watching cannot start; what() says why ("cannot open the X display
// ':5'").
//
// Linux (X11): the window manager's _NET_ACTIVE_WINDOW on the root window; a window manager that
// does not keep it (or no window manager at all) gives no notifications. The process is the X
// client that created the window as the server knows it (X-Resource extension), or else the one
// the window's _NET_WM_PID names; a window of another machine (WM_CLIENT_MACHINE) has no process.
// The title is _NET_WM_NAME, else WM_NAME. A window that is gone before it could be asked about is
// not reported. X errors are caught, never fatal; should the display's connection break,
// watching ends silently.
// Windows: SetWinEventHook(EVENT_SYSTEM_FOREGROUND, and EVENT_OBJECT_FOCUS) on the watcher's
// thread; wine (8.0) sends no foreground events and focus events not for every change, so under
// wine the foreground window is also looked at every 100 ms. The program is the process image's
// file name (QueryFullProcessImageNameW); the title is the window's text, read
// without sending the window a message (a hung program never blocks the watcher).
std::unique_ptr<FocusWatcher> watch_focused_window(
    std::function<void(const FocusedWindow&)> on_focus);

}  // namespace platform
