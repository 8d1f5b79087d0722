// The focused window from the window manager's _NET_ACTIVE_WINDOW (EWMH): the root window's
// PropertyNotify for it comes on every change. Everything else is asked of the window itself at
// that moment; it may be gone by then, so every question goes through the error trap and a
// window that vanished is not reported.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/focused_window.h"
#include "platform/utf8.h"
#include "proc_program.h"
#include "x_event_thread.h"

namespace platform {

namespace {

// The longest text read from a window property, in bytes.
constexpr long kMaxTextBytes = 64 * 1024;

// ISO 8859-1, the encoding of X's STRING type, as UTF-8.
std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// UTF-8 as it is; bytes that are not become U+FFFD.
std::string valid_utf8(std::string_view text) {
    if (is_utf8(text))
        return std::string(text);
    std::string out;
    for (char32_t ch : utf8_decode(text))
        append_utf8(out, ch);
    return out;
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// A property's value as it came, with its type and format; nothing when the window has no such
// property or the request failed.
struct Property {
    Atom type = 0;
    int format = 0;
    std::string bytes;                 // format 8
    std::vector<unsigned long> items;  // format 32 (Xlib gives them as longs)
};

std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type,
                                      long max_items) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, max_items, False, type, &actual_type, &format,
                           &count, &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<Property> result;
    if (data != nullptr && actual_type != 0 && (type == AnyPropertyType || actual_type == type)) {
        result.emplace();
        result->type = actual_type;
        result->format = format;
        if (format == 8) {
            result->bytes.assign(reinterpret_cast<const char*>(data), count);
        } else if (format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            result->items.assign(items, items + count);
        }
    }
    if (data != nullptr)
        XFree(data);
    return result;
}

class X11FocusWatcher final : public FocusWatcher {
  public:
    explicit X11FocusWatcher(std::function<void(const FocusedWindow&)> on_focus)
        : on_focus_(std::move(on_focus)), host_(host_name()), own_pid_(getpid()) {
        Display* display = x_.display();
        root_ = DefaultRootWindow(display);
        active_window_ = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        wm_pid_ = XInternAtom(display, "_NET_WM_PID", False);
        wm_name_ = XInternAtom(display, "_NET_WM_NAME", False);
        utf8_string_ = XInternAtom(display, "UTF8_STRING", False);
        compound_text_ = XInternAtom(display, "COMPOUND_TEXT", False);
        int event_base = 0;
        int error_base = 0;
        has_xres_ = XResQueryExtension(display, &event_base, &error_base) != 0;
        XSelectInput(display, root_, PropertyChangeMask);
        last_ = active_window();
        XSync(display, False);
        if (std::optional<std::string> error = x_.errors().take_error())
            throw std::runtime_error(*error);
        x_.start("focus watcher", [this](XEvent& event) { on_event(event); });
    }

    ~X11FocusWatcher() override { x_.stop(); }

    X11FocusWatcher(const X11FocusWatcher&) = delete;
    X11FocusWatcher& operator=(const X11FocusWatcher&) = delete;

  private:
    void on_event(const XEvent& event) {
        if (event.type != PropertyNotify || event.xproperty.window != root_ ||
            event.xproperty.atom != active_window_) {
            return;
        }
        const Window window = active_window();
        if (window == last_)
            return;
        last_ = window;
        // None: no window is in front. Nothing may be asked of window 0 (it is not the root).
        if (window == 0)
            return;
        if (std::optional<FocusedWindow> described = describe_window(window))
            on_focus_(*described);
    }

    // The window manager's active window, or 0 for none (also when it keeps no such property).
    Window active_window() {
        Display* display = x_.display();
        const std::optional<Property> value =
            read_property(display, root_, active_window_, XA_WINDOW, 1);
        XSync(display, False);
        if (x_.errors().take_error() || !value || value->format != 32 || value->items.empty())
            return 0;
        return static_cast<Window>(value->items.front());
    }

    // What the window tells; nothing when it is gone.
    std::optional<FocusedWindow> describe_window(Window window) {
        Display* display = x_.display();
        FocusedWindow out;
        out.id = window;
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            if (hint.res_name != nullptr)
                out.class_name = latin1_to_utf8(hint.res_name);
            if (hint.res_class != nullptr)
                out.class_group = latin1_to_utf8(hint.res_class);
        }
        if (hint.res_name != nullptr)
            XFree(hint.res_name);
        if (hint.res_class != nullptr)
            XFree(hint.res_class);
        out.title = title_of(window);
        out.pid = process_of(window);
        XSync(display, False);
        if (x_.errors().take_error())
            return std::nullopt;  // The window went away while it was asked.
        out.program = program_of_process(out.pid);
        out.own_process = out.pid == own_pid_;
        return out;
    }

    std::string title_of(Window window) {
        Display* display = x_.display();
        if (std::optional<Property> name =
                read_property(display, window, wm_name_, utf8_string_, kMaxTextBytes / 4)) {
            if (name->format == 8)
                return valid_utf8(name->bytes);
        }
        const std::optional<Property> name =
            read_property(display, window, XA_WM_NAME, AnyPropertyType, kMaxTextBytes / 4);
        if (!name || name->format != 8)
            return {};
        if (name->type == utf8_string_)
            return valid_utf8(name->bytes);
        if (name->type == XA_STRING)
            return latin1_to_utf8(name->bytes);
        if (name->type == compound_text_) {
            XTextProperty text{};
            text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(name->bytes.data()));
            text.encoding = name->type;
            text.format = 8;
            text.nitems = name->bytes.size();
            char** list = nullptr;
            int count = 0;
            std::string result;
            if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success &&
                list != nullptr) {
                for (int i = 0; i < count; ++i)
                    result += list[i];
            }
            if (list != nullptr)
                XFreeStringList(list);
            return valid_utf8(result);
        }
        return {};
    }

    // The process that owns the window, 0 when unknown or on another machine. The server's
    // word first (X-Resource: the process at the other end of the client's connection), then
    // the window's own (_NET_WM_PID, which a sandboxed program gives in its sandbox's numbering).
    std::int64_t process_of(Window window) {
        Display* display = x_.display();
        if (const std::optional<Property> machine =
                read_property(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 64)) {
            if (machine->format == 8 && !host_.empty() && machine->bytes != host_)
                return 0;
        }
        if (has_xres_) {
            XResClientIdSpec spec{};
            spec.client = window;
            spec.mask = XRES_CLIENT_ID_PID_MASK;
            long count = 0;
            XResClientIdValue* ids = nullptr;
            std::int64_t pid = 0;
            if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
                for (long i = 0; i < count && pid == 0; ++i) {
                    const pid_t found = XResGetClientPid(&ids[i]);
                    if (found > 0)
                        pid = found;
                }
                XResClientIdsDestroy(count, ids);
            }
            if (pid != 0)
                return pid;
        }
        if (const std::optional<Property> pid =
                read_property(display, window, wm_pid_, XA_CARDINAL, 1)) {
            if (pid->format == 32 && !pid->items.empty() && pid->items.front() != 0)
                return static_cast<std::int64_t>(pid->items.front());
        }
        return 0;
    }

    const std::function<void(const FocusedWindow&)> on_focus_;
    const std::string host_;
    const std::int64_t own_pid_;
    XEventThread x_;
    Window root_ = 0;
    Atom active_window_ = 0;
    Atom wm_pid_ = 0;
    Atom wm_name_ = 0;
    Atom utf8_string_ = 0;
    Atom compound_text_ = 0;
    bool has_xres_ = false;
    // The active window last seen (0: none); only the watcher's thread uses it once it runs.
    Window last_ = 0;
};

}  // namespace

std::unique_ptr<FocusWatcher> watch_focused_window(
    std::function<void(const FocusedWindow&)> on_focus) {
    try {
        return std::make_unique<X11FocusWatcher>(std::move(on_focus));
    } catch (const std::exception& error) {
        throw FocusWatchError(std::string("cannot watch the focused window: ") + error.what());
    }
}

}  // namespace platform
