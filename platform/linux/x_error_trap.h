#pragma once

// Xlib reports a failed request to one process-wide error handler, and its default handler ends
// the process. XErrorTrap installs a handler of the program's own (once, keeping the one it
// replaces for every other connection) that notes the errors of the connections registered with
// it, so the code that made the request can report the failure as its own error instead.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace platform {

class XErrorTrap {
  public:
    // Catches the errors of `display` from now on, until the trap goes.
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // The first error caught since the last call, as text ("BadValue (integer parameter out of
    // range for operation), request 132.2"), and forgets it; nothing when there was none. Call
    // after an XSync, so the server has answered every request sent before it.
    std::optional<std::string> take_error();

  private:
    Display* display_;
};

}  // namespace platform
