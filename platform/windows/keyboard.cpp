// Synthetic key events through SendInput. Keys go by hardware scan code (KEYEVENTF_SCANCODE, with
// KEYEVENTF_EXTENDEDKEY for the E0-prefixed keys), so games that read scan codes see them as
// from a keyboard; pause, numlock and the media and browser keys go by virtual-key code (see
// KeyDef::send_by_vk). Text goes by KEYEVENTF_UNICODE, one UTF-16 unit at a time (two for a
// character outside the basic plane), whatever the keyboard layout; "\n" and "\t" are the Enter
// and Tab keys.

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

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
    ~SendInputKeyboard() override {
        try {
            release_all();
        } catch (const KeyboardError&) {
            // Nothing more can be done for a key that refuses to come up.
        }
    }

  protected:
    void send_key(const KeyDef& key, const std::string& name, bool down) override {
        std::vector<INPUT> inputs{key_input(key, down)};
        send_inputs(inputs, "key '" + name + "'");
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
        auto lock = lock_events();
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
        if (failure)
            std::rethrow_exception(failure);
    }
};

}  // namespace

std::unique_ptr<Keyboard> make_system_keyboard() {
    return std::make_unique<SendInputKeyboard>();
}

}  // namespace platform
