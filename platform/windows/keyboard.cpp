// Synthetic key events through SendInput. Keys go by hardware scan code (KEYEVENTF_SCANCODE, with
// KEYEVENTF_EXTENDEDKEY for the E0-prefixed keys), so games that read scan codes see them as
// from a keyboard; pause, numlock and the media and browser keys go by virtual-key code (see
// KeyDef::send_by_vk). Text goes by KEYEVENTF_UNICODE, one UTF-16 unit at a time (two for a
// character outside the basic plane), whatever the keyboard layout; "\n" and "\t" are the Enter
// and Tab keys. Mouse buttons go as mouse input (MOUSEEVENTF_LEFTDOWN ..., XBUTTON1 and XBUTTON2
// for the fourth and fifth button); the wheel as one MOUSEEVENTF_WHEEL event of WHEEL_DELTA per
// notch, sent when the wheel "key" goes down.
//
// The guardian hears of every input that goes down, as the input that releases it: "key:VK.SCAN.
// FLAGS" (a keyboard input, KEYEVENTF_KEYUP added to FLAGS), "mouse:FLAGS.DATA" (a mouse input).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_guardian.h"
#include "platform/keyboard_base.h"

namespace platform {

namespace {

INPUT key_input(WORD vk, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

INPUT key_input(const KeyDef& key, bool down) {
    DWORD flags = key.extended ? KEYEVENTF_EXTENDEDKEY : 0;
    if (!down)
        flags |= KEYEVENTF_KEYUP;
    if (key.send_by_vk)
        return key_input(key.vk, key.scan_code, flags);
    return key_input(0, key.scan_code, flags | KEYEVENTF_SCANCODE);
}

// The guardian's token of a keyboard input that went down.
std::string key_token(const INPUT& down) {
    char text[64];
    std::snprintf(text, sizeof text, "key:%x.%x.%lx", static_cast<unsigned>(down.ki.wVk),
                  static_cast<unsigned>(down.ki.wScan),
                  static_cast<unsigned long>(down.ki.dwFlags));
    return text;
}

INPUT mouse_input(DWORD flags, DWORD data) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    return input;
}

// The mouse input of a button going down or up (the wheel: a notch when it goes down, nothing
// when it comes up).
std::optional<INPUT> mouse_event(MouseButton button, bool down) {
    switch (button) {
        case MouseButton::none:
            break;
        case MouseButton::left:
            return mouse_input(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0);
        case MouseButton::right:
            return mouse_input(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP, 0);
        case MouseButton::middle:
            return mouse_input(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP, 0);
        case MouseButton::back:
            return mouse_input(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, XBUTTON1);
        case MouseButton::forward:
            return mouse_input(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, XBUTTON2);
        case MouseButton::wheel_up:
            if (down)
                return mouse_input(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
            break;
        case MouseButton::wheel_down:
            if (down)
                return mouse_input(MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA));
            break;
    }
    return std::nullopt;
}

// The guardian's token of a mouse button that went down: the input that releases it.
std::string mouse_token(MouseButton button) {
    const std::optional<INPUT> up = mouse_event(button, false);
    char text[64];
    std::snprintf(text, sizeof text, "mouse:%lx.%lx",
                  static_cast<unsigned long>(up ? up->mi.dwFlags : 0),
                  static_cast<unsigned long>(up ? up->mi.mouseData : 0));
    return text;
}

void send_inputs(std::vector<INPUT>& inputs, const std::string& what) {
    const UINT sent =
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
    if (sent != inputs.size()) {
        throw KeyboardError("the system refused " + what + " (SendInput error " +
                            std::to_string(GetLastError()) + ")");
    }
}

class SendInputKeyboard final : public KeyboardBase {
  public:
    explicit SendInputKeyboard(std::shared_ptr<KeyGuardian> guardian)
        : KeyboardBase({}, system_clock(), std::move(guardian)) {}
    ~SendInputKeyboard() override {
        try {
            close();
        } catch (const KeyboardError&) {
            // Nothing more can be done for a key that refuses to come up.
        }
    }

  protected:
    void send_key(const KeyDef& key, const std::string& name, bool down) override {
        if (key.mouse != MouseButton::none) {
            const std::optional<INPUT> event = mouse_event(key.mouse, down);
            if (!event)
                return;  // the wheel does not come up
            std::vector<INPUT> inputs{*event};
            if (is_wheel(key)) {
                send_inputs(inputs, "the mouse wheel");
                return;
            }
            const std::string token = mouse_token(key.mouse);
            if (down)
                guard_locked(token, true);
            send_inputs(inputs, "mouse button '" + name + "'");
            if (!down)
                guard_locked(token, false);
            return;
        }
        const std::string token = key_token(key_input(key, true));
        if (down)
            guard_locked(token, true);
        std::vector<INPUT> inputs{key_input(key, down)};
        send_inputs(inputs, "key '" + name + "'");
        if (!down)
            guard_locked(token, false);
    }

    void type_char(char32_t ch, Clock::duration hold) override {
        std::vector<INPUT> downs;
        std::vector<INPUT> ups;
        if (ch == U'\n' || ch == U'\t') {
            const KeyDef& key = lookup_key(ch == U'\n' ? "enter" : "tab");
            downs = {key_input(key, true)};
            ups = {key_input(key, false)};
        } else {
            std::vector<WORD> units;
            if (ch >= 0x10000) {
                const auto v = static_cast<std::uint32_t>(ch) - 0x10000;
                units = {static_cast<WORD>(0xD800 + (v >> 10)),
                         static_cast<WORD>(0xDC00 + (v & 0x3FF))};
            } else {
                units = {static_cast<WORD>(ch)};
            }
            for (WORD unit : units) {
                downs.push_back(key_input(0, unit, KEYEVENTF_UNICODE));
                ups.push_back(key_input(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
            }
        }
        const std::string what = "the character '" + utf8_encode(ch) + "'";
        for (const INPUT& down : downs)
            guard_locked(key_token(down), true);
        wait_event_gap();
        try {
            send_inputs(downs, what);
        } catch (...) {
            mark_event();
            throw;
        }
        mark_event();
        // The character comes up even when the wait or the system fails.
        std::exception_ptr failure;
        try {
            clock().sleep_for(hold);
        } catch (...) {
            failure = std::current_exception();
        }
        wait_event_gap();
        try {
            send_inputs(ups, what);
        } catch (...) {
            mark_event();
            throw;
        }
        mark_event();
        for (const INPUT& down : downs)
            guard_locked(key_token(down), false);
        if (failure)
            std::rethrow_exception(failure);
    }
};

}  // namespace

std::unique_ptr<Keyboard> make_system_keyboard(std::shared_ptr<KeyGuardian> guardian) {
    return std::make_unique<SendInputKeyboard>(std::move(guardian));
}

}  // namespace platform
