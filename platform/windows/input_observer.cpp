// Keys and buttons of the whole desktop through low-level hooks (WH_KEYBOARD_LL, WH_MOUSE_LL).
// The system calls a low-level hook on the thread that set it, through that thread's message
// loop, before the input goes on, and waits for it: the hook only looks, queues and passes the
// input on (CallNextHookEx), never keeps it. The handler runs on a thread of its own, so however
// long it takes, the desktop's input never waits for it (the system drops a hook that is slow to
// return).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "message_thread.h"
#include "platform/input_observer.h"
#include "platform/input_state.h"
#include "platform/key_names.h"
#include "win_text.h"

namespace platform {

namespace {

// Button numbers and keys share the held-input table apart.
constexpr std::uint32_t kButtonCodes = 0x10000;

// Keys whose virtual-key code follows the keyboard layout (letters, digits, punctuation) or
// Num Lock (the numpad keys): for them the scan code, the physical key, decides, as it does for
// what the keyboard backend sends.
bool vk_varies(const KeyDef& key) {
    const unsigned vk = key.vk;
    return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || (vk >= 0x60 && vk <= 0x6F) ||
           (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDE);
}

// The key of a low-level keyboard event. The keys the keyboard backend sends by virtual-key code
// (pause, numlock, the media keys) by that code. Otherwise by scan code and the E0 flag, when
// that key's virtual-key code is the one reported or one that varies (the numpad keys report
// the navigation keys' codes with Num Lock off; a layout moves letters), else by the virtual-key
// code: wine gives keys its keymap has no scan code for (F13-F24) scan codes of its own, and
// input sent by virtual-key code alone may carry none. Wine without a display has no keyboard
// layout: it reports scan-code input with the virtual-key code 0, which is no key's.
const KeyDef* key_of(DWORD vk, DWORD scan, bool extended) {
    struct Maps {
        std::map<DWORD, const KeyDef*> by_send_vk;
        std::map<DWORD, const KeyDef*> by_scan;  // scan | 0x100 for E0
        std::map<DWORD, const KeyDef*> by_vk;
    };
    static const Maps maps = [] {
        Maps m;
        for (const KeyDef& key : key_table()) {
            // Keys only: the buttons' virtual-key codes (the wheel's is 0) never come with a
            // keyboard event.
            if (key.mouse != MouseButton::none)
                continue;
            if (key.send_by_vk)
                m.by_send_vk.emplace(key.vk, &key);
            else
                m.by_scan.emplace(key.scan_code | (key.extended ? 0x100u : 0u), &key);
            // The first key of a code: enter before numenter (both VK_RETURN).
            m.by_vk.emplace(key.vk, &key);
        }
        return m;
    }();
    if (auto it = maps.by_send_vk.find(vk); it != maps.by_send_vk.end())
        return it->second;
    const KeyDef* by_scan = nullptr;
    if (scan != 0) {
        if (auto it = maps.by_scan.find(scan | (extended ? 0x100u : 0u)); it != maps.by_scan.end())
            by_scan = it->second;
    }
    if (by_scan != nullptr && (by_scan->vk == vk || vk_varies(*by_scan)))
        return by_scan;
    if (auto it = maps.by_vk.find(vk); it != maps.by_vk.end())
        return it->second;
    return by_scan;
}

// The button and whether it went down, for a low-level mouse message.
struct ButtonEvent {
    const KeyDef* button;
    bool press;
};

std::optional<ButtonEvent> button_of(WPARAM message, DWORD mouse_data) {
    MouseButton button = MouseButton::none;
    bool press = true;
    switch (message) {
        case WM_LBUTTONUP:
            press = false;
            [[fallthrough]];
        case WM_LBUTTONDOWN:
            button = MouseButton::left;
            break;
        case WM_RBUTTONUP:
            press = false;
            [[fallthrough]];
        case WM_RBUTTONDOWN:
            button = MouseButton::right;
            break;
        case WM_MBUTTONUP:
            press = false;
            [[fallthrough]];
        case WM_MBUTTONDOWN:
            button = MouseButton::middle;
            break;
        case WM_XBUTTONUP:
            press = false;
            [[fallthrough]];
        case WM_XBUTTONDOWN:
            if (HIWORD(mouse_data) == XBUTTON1)
                button = MouseButton::back;
            else if (HIWORD(mouse_data) == XBUTTON2)
                button = MouseButton::forward;
            break;
        case WM_MOUSEWHEEL:
            // A notch has no release: it is reported as one.
            button = static_cast<std::int16_t>(HIWORD(mouse_data)) > 0 ? MouseButton::wheel_up
                                                                       : MouseButton::wheel_down;
            break;
        default:
            break;
    }
    const KeyDef* key = find_mouse_key(button);
    if (key == nullptr)
        return std::nullopt;
    return ButtonEvent{key, press};
}

class WinInputObserver;

// The observer whose hooks run on this thread.
thread_local WinInputObserver* t_observer = nullptr;

class WinInputObserver final : public InputObserver {
  public:
    WinInputObserver(std::function<void(const ObservedInput&)> on_input, const InputFilter& filter)
        : on_input_(std::move(on_input)), filter_(filter) {
        deliverer_ = std::thread([this] { deliver(); });
        try {
            hooks_.emplace([this] { return set_up(); }, [this] { tear_down(); });
        } catch (...) {
            stop_delivering();
            throw;
        }
    }

    ~WinInputObserver() override {
        hooks_.reset();  // no hook runs after this
        stop_delivering();
    }

    WinInputObserver(const WinInputObserver&) = delete;
    WinInputObserver& operator=(const WinInputObserver&) = delete;

  private:
    std::string set_up() {
        t_observer = this;
        const HMODULE module = GetModuleHandleW(nullptr);
        if (filter_.wants_keys()) {
            keyboard_hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, on_keyboard, module, 0);
            if (keyboard_hook_ == nullptr) {
                t_observer = nullptr;
                return "the system refused the keyboard hook: " + win::describe(GetLastError());
            }
        }
        if (filter_.wants_buttons()) {
            mouse_hook_ = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, module, 0);
            if (mouse_hook_ == nullptr) {
                const DWORD error = GetLastError();
                tear_down();
                return "the system refused the mouse hook: " + win::describe(error);
            }
        }
        return {};
    }

    void tear_down() {
        if (keyboard_hook_ != nullptr)
            UnhookWindowsHookEx(keyboard_hook_);
        if (mouse_hook_ != nullptr)
            UnhookWindowsHookEx(mouse_hook_);
        keyboard_hook_ = nullptr;
        mouse_hook_ = nullptr;
        t_observer = nullptr;
    }

    static LRESULT CALLBACK on_keyboard(int code, WPARAM message, LPARAM data) {
        if (code == HC_ACTION && t_observer != nullptr)
            t_observer->key_event(message, *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data));
        return CallNextHookEx(nullptr, code, message, data);
    }

    static LRESULT CALLBACK on_mouse(int code, WPARAM message, LPARAM data) {
        if (code == HC_ACTION && t_observer != nullptr)
            t_observer->mouse_event(message, *reinterpret_cast<const MSLLHOOKSTRUCT*>(data));
        return CallNextHookEx(nullptr, code, message, data);
    }

    void key_event(WPARAM message, const KBDLLHOOKSTRUCT& event) {
        const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const KeyDef* key =
            key_of(event.vkCode, event.scanCode, (event.flags & LLKHF_EXTENDED) != 0);
        if (key == nullptr || !filter_.wants(key->name))
            return;
        // Keys are their own codes here: the same key always gives the same entry of the table.
        const auto code = static_cast<std::uint32_t>(key - key_table().data());
        const bool synthetic = (event.flags & LLKHF_INJECTED) != 0;
        if (press) {
            if (held_.press(code, key->name))
                queue(ObservedInput{key->name, true, synthetic});
        } else if (std::optional<std::string_view> name = held_.release(code, key->name)) {
            queue(ObservedInput{*name, false, synthetic});
        }
    }

    void mouse_event(WPARAM message, const MSLLHOOKSTRUCT& event) {
        if (message == WM_MOUSEMOVE)
            return;  // the most frequent by far: left at once
        const std::optional<ButtonEvent> button = button_of(message, event.mouseData);
        if (!button || !filter_.wants(button->button->name))
            return;
        const std::string_view name = button->button->name;
        const bool synthetic = (event.flags & LLMHF_INJECTED) != 0;
        if (is_wheel(*button->button)) {
            // A wheel notch: its press and its release.
            queue(ObservedInput{name, true, synthetic});
            queue(ObservedInput{name, false, synthetic});
            return;
        }
        const std::uint32_t code =
            kButtonCodes + static_cast<std::uint32_t>(x_button_number(button->button->mouse));
        if (button->press) {
            if (held_.press(code, name))
                queue(ObservedInput{name, true, synthetic});
        } else if (std::optional<std::string_view> released = held_.release(code, name)) {
            queue(ObservedInput{*released, false, synthetic});
        }
    }

    void queue(const ObservedInput& input) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(input);
        }
        wake_.notify_one();
    }

    void deliver() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            const ObservedInput input = pending_.front();
            pending_.pop_front();
            lock.unlock();
            try {
                on_input_(input);
            } catch (...) {
                // The receiver's failure is its own; observing goes on.
            }
            lock.lock();
        }
    }

    void stop_delivering() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        deliverer_.join();
    }

    const std::function<void(const ObservedInput&)> on_input_;
    const InputFilter filter_;
    HHOOK keyboard_hook_ = nullptr;
    HHOOK mouse_hook_ = nullptr;
    HeldInputs held_;  // the hook thread's only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ObservedInput> pending_;
    bool stopping_ = false;
    std::thread deliverer_;
    std::optional<win::MessageThread> hooks_;
};

}  // namespace

std::unique_ptr<InputObserver> observe_input(std::function<void(const ObservedInput&)> on_input,
                                             const std::vector<std::string>& only) {
    const InputFilter filter(only);  // an unknown name throws before anything starts
    try {
        return std::make_unique<WinInputObserver>(std::move(on_input), filter);
    } catch (const std::exception& error) {
        throw InputObserveError(std::string("cannot observe keys and buttons: ") + error.what());
    }
}

}  // namespace platform
