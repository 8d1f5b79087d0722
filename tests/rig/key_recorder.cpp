// A small X client for keyboard and mouse tests: opens a window, takes the input focus, moves the
// pointer into the window and prints one line per key or button event on standard output, flushed
// at once:
//   ready                           when the window has the focus
//   press <time> <keycode> <keysym> [<text>]
//   release <time> <keycode> <keysym> []
//   buttonpress <time> <button> <state>
//   buttonrelease <time> <button> <state>
//   focus-lost                      when the window loses the focus
// <time> is the X server time of the event in milliseconds; <keysym> is the keysym name after the
// modifiers (XKeysymToString; 0x... when it has no name);
// <text> is the UTF-8 text the event types, with control characters as \xNN and a backslash as \\;
// <button> is the X button number (1 left, 2 middle, 3 right, 4/5 wheel, 8/9 back/forward) and
// <state> the modifier and button mask before the event, in hex.
// The process ends by itself after the number of seconds given as its first argument (default
// 300). With "--monotonic" as its second argument, each press and release line ends in one more
// field, " <seconds>": the CLOCK_MONOTONIC time (seconds, 9 decimals) at which the event was read
// from the X connection, for latency measurements against the sender's steady clock.
// The window tells what window managers and desktop watchers read: _NET_WM_PID, WM_CLASS
// "key_recorder", "KeyRecorder", and the title "key recorder" (_NET_WM_NAME and WM_NAME), or the
// UTF-8 text after a later "--title" argument; a later "--class NAME" argument makes NAME the
// WM_CLASS instance name instead of "key_recorder".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>
#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string escape(const char* text, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string keysym_name(KeySym ks) {
    if (ks == NoSymbol)
        return "NoSymbol";
    const char* name = XKeysymToString(ks);
    if (name != nullptr)
        return name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", ks);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const int lifetime = argc > 1 ? std::atoi(argv[1]) : 300;
    const bool monotonic = argc > 2 && std::strcmp(argv[2], "--monotonic") == 0;
    const char* title = "key recorder";
    std::string instance_name = "key_recorder";
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--title") == 0)
            title = argv[i + 1];
        if (std::strcmp(argv[i], "--class") == 0)
            instance_name = argv[i + 1];
    }
    alarm(static_cast<unsigned>(lifetime > 0 ? lifetime : 300));

    // The text of an event comes from an input context in a UTF-8 locale.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "key_recorder: no UTF-8 locale for X\n");
        return 2;
    }
    XSetLocaleModifiers("@im=none");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "key_recorder: cannot open the display\n");
        return 2;
    }
    XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
    if (im == nullptr) {
        std::fprintf(stderr, "key_recorder: cannot open an input method\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, 300, 200, 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                       window, XNFocusWindow, window, nullptr);
    if (ic == nullptr) {
        std::fprintf(stderr, "key_recorder: cannot create an input context\n");
        return 2;
    }
    XSelectInput(display, window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     FocusChangeMask | StructureNotifyMask);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    char res_class[] = "KeyRecorder";
    XClassHint class_hint{instance_name.data(), res_class};
    XSetClassHint(display, window, &class_hint);
    const auto* title_bytes = reinterpret_cast<const unsigned char*>(title);
    const int title_length = static_cast<int>(std::strlen(title));
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8_string, 8,
                    PropModeReplace, title_bytes, title_length);
    XChangeProperty(display, window, XA_WM_NAME, utf8_string, 8, PropModeReplace, title_bytes,
                    title_length);
    XMapRaised(display, window);

    bool ready = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        timespec received{};
        clock_gettime(CLOCK_MONOTONIC, &received);
        // Lets the input context see the event first, as a text field does.
        if (XFilterEvent(&event, None))
            continue;
        switch (event.type) {
            case MapNotify:
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                // Button events go to the window under the pointer.
                XWarpPointer(display, None, window, 0, 0, 0, 0, 150, 100);
                break;
            case FocusIn:
                if (!ready) {
                    // Where the window manager has put the window by now.
                    XWarpPointer(display, None, window, 0, 0, 0, 0, 150, 100);
                    XSync(display, False);
                    XSetICFocus(ic);
                    std::printf("ready\n");
                    ready = true;
                }
                break;
            case FocusOut:
                if (event.xfocus.mode == NotifyNormal)
                    std::printf("focus-lost\n");
                break;
            case KeyPress:
            case KeyRelease: {
                char text[64];
                KeySym ks = NoSymbol;
                int length = 0;
                if (event.type == KeyPress) {
                    Status status = 0;
                    length =
                        Xutf8LookupString(ic, &event.xkey, text, sizeof text - 1, &ks, &status);
                    if (status != XLookupBoth && status != XLookupChars)
                        length = 0;
                    if (status != XLookupBoth && status != XLookupKeySym) {
                        ks = XLookupKeysym(&event.xkey, 0);
                    }
                } else {
                    // Input contexts translate presses only; a release is named as the core
                    // keymap reads it, without text.
                    XLookupString(&event.xkey, nullptr, 0, &ks, nullptr);
                }
                std::printf("%s %lu %u %s [%s]", event.type == KeyPress ? "press" : "release",
                            event.xkey.time, event.xkey.keycode, keysym_name(ks).c_str(),
                            escape(text, length).c_str());
                if (monotonic) {
                    std::printf(" %lld.%09ld", static_cast<long long>(received.tv_sec),
                                received.tv_nsec);
                }
                std::printf("\n");
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                std::printf("%s %lu %u %x",
                            event.type == ButtonPress ? "buttonpress" : "buttonrelease",
                            event.xbutton.time, event.xbutton.button, event.xbutton.state);
                if (monotonic) {
                    std::printf(" %lld.%09ld", static_cast<long long>(received.tv_sec),
                                received.tv_nsec);
                }
                std::printf("\n");
                break;
            default:
                break;
        }
        std::fflush(stdout);
    }
}
