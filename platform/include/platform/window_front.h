#pragma once

#include <cstdint>

namespace platform {

// Brings the top-level window `native_window` (an X11 window id, a Windows window handle) to the
// front, restored if it was minimized, and gives it the keyboard focus, as the user does when
// choosing it in the task bar. For a request the user just made (starting the program again):
// the window takes the focus from whatever had it. Linux: a _NET_ACTIVE_WINDOW request to the
// window manager on the user's behalf (as a task bar makes it), since a program's own request may
// be refused by focus-stealing prevention; Windows: SetForegroundWindow, allowed by the later
// start that asked (call_running_instance). False when the request could not be made.
bool bring_window_to_front(std::uintptr_t native_window);

}  // namespace platform
