// brenvale-guardian: the key guardian of the program on Linux (see platform/key_guardian.h). Reads
// the program's states from its standard input; when that closes without a goodbye, or its parent
// process is gone, it releases through XTest the keys ("key:CODE") and mouse buttons
// ("button:NUMBER") the program held down and removes the key bindings ("keymap:CODE") it made,
// says so on standard error, and ends. Built without the toolkit: it starts in a few
// milliseconds.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../common/guardian_protocol.h"

namespace {

// How often the guardian looks whether its parent is still there while nothing comes.
constexpr int kParentCheckMs = 250;
// Before the bindings are removed: clients read the releases of bound keys with their bindings.
constexpr std::chrono::milliseconds kBindingSettle{100};
// The most the undoing may take before the guardian gives up (a server that does not answer).
constexpr unsigned kUndoSeconds = 5;

int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// The number after "<kind>:" in `token`, or -1.
long number_of(std::string_view token, std::string_view kind) {
    if (token.size() <= kind.size() + 1 || !token.starts_with(kind) || token[kind.size()] != ':')
        return -1;
    long value = 0;
    for (char c : token.substr(kind.size() + 1)) {
        if (c < '0' || c > '9' || value > 100000)
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int undo(const std::vector<std::string>& held) {
    alarm(kUndoSeconds);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr,
                     "brenvale-guardian: Brenvale ended holding keys, and the X display "
                     "cannot be opened to release them\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "brenvale-guardian: the X server has no XTEST extension\n");
        return 1;
    }
    XTestGrabControl(display, True);
    int keys = 0;
    int buttons = 0;
    std::vector<long> bindings;
    for (const std::string& token : held) {
        if (const long code = number_of(token, "key"); code > 0 && code < 256) {
            XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
            ++keys;
        } else if (const long button = number_of(token, "button"); button > 0 && button < 256) {
            XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
            ++buttons;
        } else if (const long bound = number_of(token, "keymap"); bound > 0 && bound < 256) {
            bindings.push_back(bound);
        }
    }
    XSync(display, False);
    if (!bindings.empty()) {
        std::this_thread::sleep_for(kBindingSettle);
        for (long code : bindings) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, static_cast<int>(code), 1, &none, 1);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    std::fprintf(stderr,
                 "brenvale-guardian: Brenvale ended without letting go of its keys: released %s "
                 "and %s, removed %s\n",
                 counted(keys, "key", "keys").c_str(),
                 counted(buttons, "mouse button", "mouse buttons").c_str(),
                 counted(static_cast<int>(bindings.size()), "key binding", "key bindings").c_str());
    return 0;
}

}  // namespace

int main() {
    // Signals meant for the program or its terminal are not for the guardian: it ends with the
    // program anyway.
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTTIN, SIGTTOU})
        signal(sig, SIG_IGN);
    const pid_t parent = getppid();
    platform::guardian::Reader reader;
    std::vector<char> buffer(platform::guardian::kLongestLine);
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kParentCheckMs);
        if (ready == 0) {
            if (getppid() != parent)
                break;  // the parent is gone, and something else keeps the connection open
            continue;
        }
        if (ready < 0)
            continue;  // EINTR
        const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        reader.take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (reader.goodbye())
            return 0;
    }
    if (reader.held().empty())
        return 0;
    return undo(reader.held());
}
