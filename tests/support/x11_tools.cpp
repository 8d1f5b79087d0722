/*
 * Finds windows, sends them input and reads keyboard and pointer state on the X server the tests
 * run against. Window searches, focus and key presses go through xdotool and xprop as child
 * processes, with window ids passed around as decimal strings; the rest talks to Xlib directly,
 * over a connection opened and closed within the same call. Nothing is shared between calls, but a
 * KeymapBinding leaves a change on the server from its constructor to its destructor.
 */
#include "tests/support/x11_tools.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"

#include <X11/Xlib.h>

namespace testing_support {

namespace {

// True while `pid` runs: a process that has ended (a zombie not yet reaped included) will show
// no window any more.
bool process_runs(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The process name stands in parentheses and may contain some itself, so the last ")" ends it:
    // in "42 (a) b) Z 1" the state is Z. A line without any ")" counts as running.
    const auto name_end = line.rfind(')');
    return name_end == std::string::npos || line.compare(name_end, 3, ") Z") != 0;
}

}  // namespace

// The title goes into a pattern anchored at both ends, so "Log" does not find "Log viewer". A
// search that fails gives an empty list like one that finds nothing, which lets wait_for_window()
// simply ask again.
std::vector<std::string> windows_titled(int pid, const std::string& title) {
    int status = 0;
    // --all: the window must match the process and the title (xdotool's default is either).
    const std::string out = run_command({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(pid), "--name", "^" + title + "$"},
                                        &status);
    std::vector<std::string> ids;
    if (status != 0)
        return ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!core::trim(line).empty())
            ids.push_back(core::trim(line));
    }
    return ids;
}

std::optional<std::string> wait_for_window(int pid, const std::string& title,
                                           std::chrono::milliseconds deadline) {
    std::optional<std::string> found;
    poll_until(
        [&] {
            // Returning true only ends the polling early; found stays empty, and it is found, not
            // the result of the poll, that the caller gets.
            if (!process_runs(pid))
                return true;  // no window will come
            const std::vector<std::string> ids = windows_titled(pid, title);
            if (!ids.empty())
                found = ids.front();
            return found.has_value();
        },
        deadline, std::chrono::milliseconds(50));
    return found;
}

bool press_key_in_window(const std::string& window_id, const std::string& key) {
    // A window that was just mapped may not take the focus yet: try again until it does.
    int status = -1;
    const bool focused = poll_until(
        [&] {
            run_command({"xdotool", "windowfocus", "--sync", window_id}, &status);
            return status == 0;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    if (!focused)
        return false;
    // With --clearmodifiers, xdotool lifts modifiers that are held while it sends the key, so a
    // held Shift does not change what arrives. Success means that xdotool ended well, not that the
    // window acted on the key.
    run_command({"xdotool", "key", "--clearmodifiers", key}, &status);
    return status == 0;
}

std::string transient_for(const std::string& window_id) {
    int status = 0;
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x1a00004"
    const std::string out = run_command({"xprop", "-id", window_id, "WM_TRANSIENT_FOR"}, &status);
    const auto at = out.find("# 0x");
    if (status != 0 || at == std::string::npos)
        return {};
    // Skipping two characters from "#" leaves "0x1a00004", whose prefix stoul accepts in base 16;
    // the result is "27262980", which compares equal to an id from xdotool.
    return std::to_string(std::stoul(out.substr(at + 2), nullptr, 16));
}

std::string focused_window() {
    return core::trim(run_command({"xdotool", "getwindowfocus"}));
}

bool window_manager_round_trip(std::chrono::milliseconds deadline) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Window root = DefaultRootWindow(display);
    // An unmapped window of this connection asks for the frame it would get; the window manager
    // answers by setting _NET_FRAME_EXTENTS on it once it reads the request, after every event
    // that reached it before.
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request goes out, so the answer cannot come unnoticed.
    XSelectInput(display, probe, PropertyChangeMask);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = probe;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    // These two masks on the root window are how a client message reaches the window manager,
    // which holds the redirect selection there.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display);
    const bool answered = poll_until(
        [&] {
            XEvent event;
            // Takes events without blocking, so the deadline of the poll holds. Changes of other
            // properties on the probe are dropped on the way.
            while (XCheckTypedWindowEvent(display, probe, PropertyNotify, &event)) {
                if (event.xproperty.atom == extents)
                    return true;
            }
            return false;
        },
        deadline, std::chrono::milliseconds(5));
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return answered;
}

std::vector<int> keys_down_on_server() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {-1};
    char keys[32];
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
        // The 32 bytes hold one bit per key code, lowest bit first: code 38 is bit 6 of byte 4.
        if ((keys[code / 8] >> (code % 8)) & 1)
            down.push_back(code);
    }
    return down;
}

int keycode_on_server(const std::string& keysym) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    // Key codes of an X server start at 8, so neither 0 nor -1 can be mistaken for one.
    const int code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    XCloseDisplay(display);
    return code;
}

std::vector<int> buttons_down_on_server() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {-1};
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    XCloseDisplay(display);
    std::vector<int> down;
    const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (int button = 1; button <= 5; ++button) {
        // The mask carries the modifier keys as well; only the five button bits are looked at.
        // With buttons 1 and 3 held the result is {1, 3}.
        if ((mask & masks[button - 1]) != 0)
            down.push_back(button);
    }
    return down;
}

std::vector<std::vector<unsigned long>> keymap_on_server() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    // The symbols come as one flat array with per_code entries for each key code. With a lowest
    // code of 8 and 7 entries per code, those of code 38 start at (38 - 8) * 7 = 210.
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                       max_code - min_code + 1, &per_code);
    std::vector<std::vector<unsigned long>> keymap;
    for (int code = min_code; syms != nullptr && code <= max_code; ++code) {
        std::vector<unsigned long> of_code;
        for (int i = 0; i < per_code; ++i)
            of_code.push_back(syms[(code - min_code) * per_code + i]);
        // A code with fewer symbols reads as padded with NoSymbol: compare what it carries.
        while (!of_code.empty() && of_code.back() == NoSymbol)
            of_code.pop_back();
        keymap.push_back(std::move(of_code));
    }
    if (syms != nullptr)
        XFree(syms);
    // Index 0 stands for the lowest key code: pad in front so that the index is the key code.
    keymap.insert(keymap.begin(), static_cast<std::size_t>(min_code), {});
    XCloseDisplay(display);
    return keymap;
}

std::vector<int> keymap_changes(const std::vector<std::vector<unsigned long>>& before,
                                const std::vector<std::vector<unsigned long>>& after) {
    std::vector<int> changed;
    for (std::size_t code = 0; code < std::max(before.size(), after.size()); ++code) {
        const std::vector<unsigned long> none;
        // A code beyond the end of one mapping compares as a code without symbols. If one mapping
        // is empty, the result is therefore every code that carries symbols in the other.
        const auto& a = code < before.size() ? before[code] : none;
        const auto& b = code < after.size() ? after[code] : none;
        if (a != b)
            changed.push_back(static_cast<int>(code));
    }
    return changed;
}

KeymapBinding::KeymapBinding(const std::string& keysym) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const KeySym sym = XStringToKeysym(keysym.c_str());
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    // The highest code without symbols (the XTest keyboard and xdotool take spare codes from
    // both ends).
    for (int code = max_code - 1; code > min_code && map != nullptr && sym != NoSymbol; --code) {
        // All entries of the code must be NoSymbol; a code with a symbol in just one of them is in
        // use and must not be overwritten. When no code qualifies, code_ stays 0 and the keymap is
        // left alone.
        bool empty = true;
        for (int i = 0; i < per_code; ++i)
            empty = empty && map[(code - min_code) * per_code + i] == NoSymbol;
        if (empty) {
            code_ = code;
            break;
        }
    }
    if (map != nullptr)
        XFree(map);
    if (code_ != 0) {
        KeySym syms[1] = {sym};
        XChangeKeyboardMapping(display, code_, 1, syms, 1);
        // Waits until the server has handled the change, so a program started after the
        // constructor finds the key bound. The mapping outlives this connection, which is why the
        // destructor has to undo it.
        XSync(display, False);
    }
    XCloseDisplay(display);
}

KeymapBinding::~KeymapBinding() {
    if (code_ == 0)
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    // The code had no symbols when the constructor chose it, so clearing it restores the earlier
    // state. Keys that depend on the binding must be sent before this runs.
    KeySym none[1] = {NoSymbol};
    XChangeKeyboardMapping(display, code_, 1, none, 1);
    XSync(display, False);
    XCloseDisplay(display);
}

bool ask_window_to_close(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Read as a decimal number, the form that wait_for_window() and transient_for() return.
    event.xclient.window = std::stoul(window_id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window, whatever
    // events it selected. A true result means the message was sent; the program may still take its
    // time or keep the window open.
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

}  // namespace testing_support
