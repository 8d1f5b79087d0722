// The desktop watchers of Windows (under wine on Linux, or on Windows): the foreground window
// hook with windows of this process and of another program (the Win32 key recorder), and the
// low-level keyboard and mouse hooks with input sent through SendInput.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/focused_window.h"
#include "platform/input_observer.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "tests/support/collected.h"
#include "tests/support/desktop_watch.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

// Handles this thread's window messages until `done()` holds or the deadline passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

using testing_support::briefs;
using testing_support::Collected;
using Seen = testing_support::SeenInput;

// The first report that satisfies `pred`, if one has come.
template <typename T, typename Pred>
std::optional<T> find(const Collected<T>& collected, Pred pred) {
    return collected.wait_for(pred, 0ms);
}

// A top-level window of this process, on the calling thread.
class OwnWindow {
  public:
    explicit OwnWindow(const wchar_t* title) {
        static const ATOM window_class = [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"BrenvaleWatchTest";
            return RegisterClassW(&wc);
        }();
        EXPECT_NE(window_class, 0) << "RegisterClassW failed: " << GetLastError();
        window_ = CreateWindowExW(0, L"BrenvaleWatchTest", title, WS_OVERLAPPEDWINDOW, 50, 50, 300,
                                  200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(window_, nullptr) << "CreateWindowExW failed: " << GetLastError();
        ShowWindow(window_, SW_SHOW);
    }
    ~OwnWindow() {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    HWND get() const { return window_; }
    std::uint64_t id() const {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window_));
    }

  private:
    HWND window_ = nullptr;
};

// A path of the build as this system names it: under wine, a Linux path is on drive Z:.
std::wstring native_path(const std::string& path) {
    std::wstring out(path.begin(), path.end());  // the build's paths are ASCII
    if (!out.empty() && out.front() == L'/')
        out = L"Z:" + out;
    for (wchar_t& c : out) {
        if (c == L'/')
            c = L'\\';
    }
    return out;
}

std::string exe_file_name() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    p = p.substr(p.find_last_of(L"\\/") + 1);
    return std::string(p.begin(), p.end());  // ASCII
}

class ForegroundWindowWindows : public testing::Test {
  protected:
    void start_watching() {
        watcher_ = platform::watch_focused_window(
            [this](const platform::FocusedWindow& w) { reports_.add(w); });
    }

    // Brings the window to the front until the watcher reports it; its report.
    std::optional<platform::FocusedWindow> bring_to_front(HWND window) {
        const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
        std::optional<platform::FocusedWindow> report;
        pump_until([&] {
            if (GetForegroundWindow() != window)
                SetForegroundWindow(window);
            report = find(reports_, [&](const platform::FocusedWindow& w) { return w.id == id; });
            return report.has_value();
        });
        return report;
    }

    Collected<platform::FocusedWindow> reports_;
    std::unique_ptr<platform::FocusWatcher> watcher_;
};

TEST_F(ForegroundWindowWindows, ReportsWindowsOfThisProcessWithTheirClassAndTitle) {
    OwnWindow first(L"First window \u2603");
    OwnWindow second(L"Fen\u00eatre deux");
    start_watching();
    for (int round = 0; round < 2; ++round) {
        for (const OwnWindow* window : {&first, &second}) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::optional<platform::FocusedWindow> report = bring_to_front(window->get());
            ASSERT_TRUE(report.has_value()) << "no report of window " << window->id();
            EXPECT_EQ(report->program, exe_file_name());
            EXPECT_EQ(report->class_name, "BrenvaleWatchTest");
            EXPECT_EQ(report->class_group, "");
            EXPECT_EQ(report->title,
                      window == &first ? "First window \xE2\x98\x83" : "Fen\xC3\xAAtre deux");
            EXPECT_EQ(report->pid, static_cast<std::int64_t>(GetCurrentProcessId()));
            EXPECT_TRUE(report->own_process);
            reports_.clear();
        }
    }
}

TEST_F(ForegroundWindowWindows, ReportsAnotherProgramsWindow) {
    OwnWindow own(L"own");
    ASSERT_TRUE(pump_until([&] {
        SetForegroundWindow(own.get());
        return GetForegroundWindow() == own.get();
    }));
    start_watching();
    // The Win32 key recorder takes the foreground itself once its window is up.
    std::wstring command = L"\"" + native_path(KEY_RECORDER_WINDOWS) + L"\" 60";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info))
        << "cannot start the key recorder: " << GetLastError();
    std::optional<platform::FocusedWindow> report;
    pump_until([&] {
        report = find(reports_, [](const platform::FocusedWindow& w) { return !w.own_process; });
        return report.has_value();
    });
    // And back to this process's window.
    const std::optional<platform::FocusedWindow> back =
        report ? bring_to_front(own.get()) : std::nullopt;
    TerminateProcess(info.hProcess, 0);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    ASSERT_TRUE(report.has_value()) << "no report of the key recorder's window";
    EXPECT_EQ(report->program, "key_recorder_windows.exe");
    EXPECT_EQ(report->class_name, "BrenvaleKeyRecorder");
    EXPECT_EQ(report->title, "Brenvale key recorder");
    EXPECT_EQ(report->pid, static_cast<std::int64_t>(info.dwProcessId));
    EXPECT_FALSE(report->own_process);
    ASSERT_TRUE(back.has_value()) << "no report of this process's window after the recorder's";
    EXPECT_TRUE(back->own_process);
    EXPECT_EQ(back->title, "own");
}

class InputObserverWindows : public testing::Test {
  protected:
    void observe(const std::vector<std::string>& only = {}) {
        observer_ = platform::observe_input(
            [this](const platform::ObservedInput& input) { seen_.add(Seen(input)); }, only);
    }

    bool wait_for_count(std::size_t count) {
        return pump_until([&] { return seen_.items().size() >= count; });
    }

    Collected<Seen> seen_;
    std::unique_ptr<platform::InputObserver> observer_;
};

TEST_F(InputObserverWindows, EveryKeyTheKeyboardSendsIsObservedByItsName) {
    observe();
    auto keyboard = platform::make_system_keyboard();
    std::string missing;
    const std::vector<std::string> expected = testing_support::press_every_key(
        *keyboard, [&](std::size_t count) { return wait_for_count(count); }, &missing);
    EXPECT_EQ(missing, "") << "a key not seen";
    EXPECT_THAT(briefs(seen_.items()), testing::ElementsAreArray(expected));
    for (const Seen& s : seen_.items())
        EXPECT_TRUE(s.synthetic) << s.brief() << ": SendInput input is injected";
}

TEST_F(InputObserverWindows, AHeldKeyIsOnePressWhateverTheRepeats) {
    observe({"f13", "space"});
    auto keyboard = platform::make_system_keyboard();
    keyboard->key_down("f13");
    keyboard->key_down("f13");  // a second hold sends a second press, as autorepeat does
    keyboard->key_down("a");
    keyboard->press("space");
    keyboard->key_up("a");
    keyboard->key_up("f13");  // the first hold ends; the second keeps the key down
    ASSERT_TRUE(wait_for_count(3));
    keyboard->key_up("f13");
    ASSERT_TRUE(wait_for_count(4));
    EXPECT_EQ(briefs(seen_.items()), (std::vector<std::string>{"press f13", "press space",
                                                               "release space", "release f13"}));
}

INPUT mouse_input(DWORD flags, DWORD data) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    return input;
}

TEST_F(InputObserverWindows, MouseButtonsAreObservedByName) {
    // Each button as Windows' mouse input: the flag of its press and of its release (none for a
    // wheel notch) and the data that goes with them.
    struct Button {
        const char* name;
        DWORD down;
        DWORD up;
        LONG data;
    };
    const Button buttons[] = {
        {"mouseleft", MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 0},
        {"mouseright", MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 0},
        {"mousemiddle", MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0},
        {"mouse4", MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON1},
        {"mouse5", MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON2},
        {"wheelup", MOUSEEVENTF_WHEEL, 0, WHEEL_DELTA},
        {"wheeldown", MOUSEEVENTF_WHEEL, 0, -WHEEL_DELTA},
    };
    observe();
    for (const Button& button : buttons) {
        SCOPED_TRACE(button.name);
        seen_.clear();
        std::vector<INPUT> inputs = {mouse_input(button.down, static_cast<DWORD>(button.data))};
        if (button.up != 0)
            inputs.push_back(mouse_input(button.up, static_cast<DWORD>(button.data)));
        ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
                  inputs.size());
        ASSERT_TRUE(wait_for_count(2));
        const std::string name(button.name);
        EXPECT_EQ(briefs(seen_.items()),
                  (std::vector<std::string>{"press " + name, "release " + name}));
        EXPECT_TRUE(seen_.items().front().synthetic);
    }
}

TEST_F(InputObserverWindows, OnlyTheWantedNamesAreReported) {
    observe({"mouse5", "f13"});
    auto keyboard = platform::make_system_keyboard();
    for (const char* name : {"a", "f12", "f13"})
        keyboard->press(name);
    std::vector<INPUT> clicks = {
        mouse_input(MOUSEEVENTF_LEFTDOWN, 0), mouse_input(MOUSEEVENTF_LEFTUP, 0),
        mouse_input(MOUSEEVENTF_XDOWN, XBUTTON2), mouse_input(MOUSEEVENTF_XUP, XBUTTON2)};
    ASSERT_EQ(SendInput(4, clicks.data(), sizeof(INPUT)), 4u);
    ASSERT_TRUE(wait_for_count(4));
    EXPECT_EQ(briefs(seen_.items()), (std::vector<std::string>{"press f13", "release f13",
                                                               "press mouse5", "release mouse5"}));
}

TEST_F(InputObserverWindows, StopsCleanlyDuringInput) {
    std::atomic<bool> done{false};
    std::thread typist([&] {
        auto keyboard = platform::make_system_keyboard();
        while (!done)
            keyboard->press("f5");
    });
    const int after_stop = testing_support::notifications_after_stop(
        [](auto handler) { return platform::observe_input(handler); });
    done = true;
    typist.join();
    EXPECT_EQ(after_stop, 0);
}

// Starts a program of the Linux host from under wine, which starts Unix programs as they are,
// but gives no handle to wait on (nor an exit status): what it does is seen by its effects.
// False when it cannot be started.
bool start_host_program(const std::string& command_line) {
    std::wstring command(command_line.begin(), command_line.end());  // ASCII
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return false;
    }
    if (info.hThread != nullptr)
        CloseHandle(info.hThread);
    if (info.hProcess != nullptr)
        CloseHandle(info.hProcess);
    return true;
}

// Under wine on the test display: keys and buttons of the X server (xdotool, as a user's
// keyboard and mouse) reach the low-level hooks while a wine window has the focus; wine counts
// them as a device's, not injected. Wine's own scan code for F13 is not the keyboard's: the key
// is named by its virtual-key code.
TEST(InputOnTheDisplayWindows, KeysAndButtonsOfTheDisplayAreObserved) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (GetProcAddress(ntdll, "wine_get_version") == nullptr)
        GTEST_SKIP() << "drives the X display of wine";
    // F13 is on the display's keymap (with_key_on_keymap.sh), as on a keyboard that has it.
    OwnWindow own(L"input window");
    ASSERT_TRUE(pump_until([&] {
        SetForegroundWindow(own.get());
        return GetForegroundWindow() == own.get();
    }));
    Collected<Seen> seen;
    auto observer = platform::observe_input(
        [&](const platform::ObservedInput& input) { seen.add(Seen(input)); }, {"f13", "mouse4"});
    auto saw = [&](const std::string& brief) {
        return find(seen, [&](const Seen& s) { return s.brief() == brief; }).has_value();
    };
    // The X focus follows wine's foreground window a moment later: until it has, the key goes
    // elsewhere.
    ASSERT_TRUE(pump_until([&] {
        if (saw("press f13"))
            return true;
        EXPECT_TRUE(start_host_program("Z:\\usr\\bin\\xdotool key F13"));
        return pump_until([&] { return saw("press f13"); }, 1s);
    })) << testing::PrintToString(briefs(seen.items()));
    ASSERT_TRUE(pump_until([&] { return saw("release f13"); }))
        << testing::PrintToString(briefs(seen.items()));
    RECT rect = {};
    ASSERT_TRUE(GetWindowRect(own.get(), &rect));
    const std::string middle = std::to_string((rect.left + rect.right) / 2) + " " +
                               std::to_string((rect.top + rect.bottom) / 2);
    ASSERT_TRUE(start_host_program("Z:\\usr\\bin\\xdotool mousemove " + middle + " click 8"));
    ASSERT_TRUE(pump_until([&] { return saw("release mouse4"); }))
        << testing::PrintToString(briefs(seen.items()));
    for (const Seen& s : seen.items())
        EXPECT_FALSE(s.synthetic) << s.brief() << ": the X server's input is a device's";
}

TEST(InputObserverWindowsNames, AnUnknownNameIsRefused) {
    EXPECT_THROW(platform::observe_input([](const platform::ObservedInput&) {}, {"mouse6"}),
                 platform::UnknownKeyError);
}

}  // namespace
