// The foreground window from the system's window events, received out of context on a thread of
// the watcher's own: the system queues them to that thread, so a program that comes to the front
// never waits for the watcher. EVENT_SYSTEM_FOREGROUND names the new foreground window; wine (8.0)
// never sends it, but sends EVENT_OBJECT_FOCUS whenever the focus moves, so each focus event
// also looks at the foreground window (a change of focus inside the window in front finds it
// unchanged and reports nothing). Wine does not send EVENT_OBJECT_FOCUS for every change either
// (not when a window of another program takes the foreground as it starts), so under wine the
// watcher also looks at the foreground window every kWinePollMs.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "message_thread.h"
#include "platform/focused_window.h"
#include "win_text.h"

namespace platform {

namespace {

constexpr UINT kWinePollMs = 100;

// Running under wine (whose ntdll has wine_get_version), not on Windows.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WinFocusWatcher;

// The watcher whose hook runs on this thread.
thread_local WinFocusWatcher* t_watcher = nullptr;

// The file name part of a Windows path.
std::wstring file_name_part(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string program_of_process(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return {};
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    std::string program;
    if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
        path.resize(size);
        program = win::to_utf8(file_name_part(path));
    }
    CloseHandle(process);
    return program;
}

FocusedWindow describe_window(HWND window) {
    FocusedWindow out;
    out.id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    out.pid = pid;
    out.own_process = pid != 0 && pid == GetCurrentProcessId();
    if (pid != 0)
        out.program = program_of_process(pid);
    // InternalGetWindowText reads the stored text without sending the window a message
    // (GetWindowTextW sends one to a window of this process, whose thread may be the one waiting
    // for this watcher to stop).
    wchar_t text[1024] = {};
    const int title_length = InternalGetWindowText(window, text, static_cast<int>(std::size(text)));
    if (title_length > 0)
        out.title = win::to_utf8(std::wstring(text, static_cast<std::size_t>(title_length)));
    wchar_t class_name[257] = {};
    const int class_length =
        GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
    if (class_length > 0) {
        out.class_name =
            win::to_utf8(std::wstring(class_name, static_cast<std::size_t>(class_length)));
    }
    return out;
}

class WinFocusWatcher final : public FocusWatcher {
  public:
    explicit WinFocusWatcher(std::function<void(const FocusedWindow&)> on_focus)
        : on_focus_(std::move(on_focus)),
          thread_([this] { return set_up(); }, [this] { tear_down(); }) {}

    WinFocusWatcher(const WinFocusWatcher&) = delete;
    WinFocusWatcher& operator=(const WinFocusWatcher&) = delete;

    void on_foreground(HWND window) {
        if (window == last_)
            return;
        last_ = window;
        if (window == nullptr || !IsWindow(window))
            return;
        try {
            on_focus_(describe_window(window));
        } catch (...) {
            // The receiver's failure is its own; watching goes on.
        }
    }

  private:
    std::string set_up() {
        t_watcher = this;
        last_ = GetForegroundWindow();
        foreground_hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND,
                                           nullptr, on_win_event, 0, 0, WINEVENT_OUTOFCONTEXT);
        focus_hook_ = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, on_win_event,
                                      0, 0, WINEVENT_OUTOFCONTEXT);
        if (foreground_hook_ == nullptr || focus_hook_ == nullptr) {
            const DWORD error = GetLastError();
            tear_down();
            return "the system refused the window event hooks: " + win::describe(error);
        }
        if (under_wine())
            timer_ = SetTimer(nullptr, 0, kWinePollMs, on_timer);
        return {};
    }

    void tear_down() {
        if (timer_ != 0)
            KillTimer(nullptr, timer_);
        timer_ = 0;
        if (foreground_hook_ != nullptr)
            UnhookWinEvent(foreground_hook_);
        if (focus_hook_ != nullptr)
            UnhookWinEvent(focus_hook_);
        foreground_hook_ = nullptr;
        focus_hook_ = nullptr;
        t_watcher = nullptr;
    }

    static void CALLBACK on_win_event(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD,
                                      DWORD) {
        if (t_watcher == nullptr)
            return;
        if (event == EVENT_SYSTEM_FOREGROUND)
            t_watcher->on_foreground(window);
        else if (event == EVENT_OBJECT_FOCUS)
            t_watcher->on_foreground(GetForegroundWindow());
    }

    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
        if (t_watcher != nullptr)
            t_watcher->on_foreground(GetForegroundWindow());
    }

    const std::function<void(const FocusedWindow&)> on_focus_;
    UINT_PTR timer_ = 0;
    HWINEVENTHOOK foreground_hook_ = nullptr;
    HWINEVENTHOOK focus_hook_ = nullptr;
    HWND last_ = nullptr;  // the hook thread's only
    // Last: the thread starts once everything it uses exists, and ends before any of it goes.
    win::MessageThread thread_;
};

}  // namespace

std::unique_ptr<FocusWatcher> watch_focused_window(
    std::function<void(const FocusedWindow&)> on_focus) {
    try {
        return std::make_unique<WinFocusWatcher>(std::move(on_focus));
    } catch (const std::exception& error) {
        throw FocusWatchError(std::string("cannot watch the focused window: ") + error.what());
    }
}

}  // namespace platform
