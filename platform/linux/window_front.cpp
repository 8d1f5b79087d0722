#include <X11/Xlib.h>

#include "platform/window_front.h"
#include "x_error_trap.h"

namespace platform {

bool bring_window_to_front(std::uintptr_t native_window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    bool sent = false;
    {
        XErrorTrap trap(display);
        const Window window = static_cast<Window>(native_window);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // the source: a pager or task bar, acting for the user
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;  // the requester's own active window: none
        sent = XSendEvent(display, DefaultRootWindow(display), False,
                          SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
        // Without a window manager nobody takes the request: raise and focus directly then
        // (with one, these only ask it too).
        XRaiseWindow(display, window);
        // The server has the requests before the caller goes on.
        XSync(display, False);
        sent = sent && !trap.take_error();
    }
    XCloseDisplay(display);
    return sent;
}

}  // namespace platform
