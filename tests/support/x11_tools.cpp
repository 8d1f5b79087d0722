#include "tests/support/x11_tools.h"

#include <fstream>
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
    const auto name_end = line.rfind(')');
    return name_end == std::string::npos || line.compare(name_end, 3, ") Z") != 0;
}

}  // namespace

std::optional<std::string> wait_for_window(int pid, const std::string& title,
                                           std::chrono::milliseconds deadline) {
    std::optional<std::string> found;
    poll_until(
        [&] {
            if (!process_runs(pid))
                return true;  // no window will come
            int status = 0;
            // --all: the window must match the process and the title (xdotool's default is
            // either).
            std::string out = run_command({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(pid), "--name", "^" + title + "$"},
                                          &status);
            std::string id = app::trim(out.substr(0, out.find('\n')));
            if (status == 0 && !id.empty())
                found = id;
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
    return std::to_string(std::stoul(out.substr(at + 2), nullptr, 16));
}

std::string focused_window() {
    return app::trim(run_command({"xdotool", "getwindowfocus"}));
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
        if ((keys[code / 8] >> (code % 8)) & 1)
            down.push_back(code);
    }
    return down;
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
    KeySym none[1] = {NoSymbol};
    XChangeKeyboardMapping(display, code_, 1, none, 1);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace testing_support
