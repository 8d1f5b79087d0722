// Self-test of the Windows keyboard backend, run by scripts/windows_check.sh (under wine on Linux,
// or on Windows itself). Prints one line per failed check and exits with 1 when any failed.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "platform/process_info.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

std::string hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", value);
    return buf;
}

// Set 1 make codes of a US keyboard, as the keyboard sends them.
void check_reference_codes() {
    struct Case {
        const char* name;
        unsigned scan;
        bool extended;
    };
    const Case cases[] = {
        {"up", 0x48, true},         {"down", 0x50, true},        {"left", 0x4B, true},
        {"right", 0x4D, true},      {"a", 0x1E, false},          {"q", 0x10, false},
        {"1", 0x02, false},         {"0", 0x0B, false},          {"enter", 0x1C, false},
        {"numenter", 0x1C, true},   {"ctrl", 0x1D, false},       {"ctrlright", 0x1D, true},
        {"shift", 0x2A, false},     {"shiftright", 0x36, false}, {"alt", 0x38, false},
        {"altright", 0x38, true},   {"win", 0x5B, true},         {"f1", 0x3B, false},
        {"f10", 0x44, false},       {"f11", 0x57, false},        {"f12", 0x58, false},
        {"esc", 0x01, false},       {"space", 0x39, false},      {"tab", 0x0F, false},
        {"backspace", 0x0E, false}, {"delete", 0x53, true},      {"home", 0x47, true},
        {"pagedown", 0x51, true},   {"divide", 0x35, true},      {"comma", 0x33, false},
        {"grave", 0x29, false},     {"num0", 0x52, false},       {"decimal", 0x53, false},
    };
    for (const Case& c : cases) {
        const platform::KeyDef* key = platform::find_key(c.name);
        check(key != nullptr, std::string("key ") + c.name + " is known");
        if (key == nullptr)
            continue;
        check(key->scan_code == c.scan && key->extended == c.extended,
              std::string(c.name) + ": scan code " + hex(key->scan_code) +
                  (key->extended ? " extended" : "") + ", expected " + hex(c.scan) +
                  (c.extended ? " extended" : ""));
        check(!key->send_by_vk, std::string(c.name) + " is sent by scan code");
    }
}

// What the system's own layout says about each key sent by scan code.
void check_against_layout() {
    // The virtual key of these stands for another physical key in the layout's tables:
    // VK_RETURN is the main Enter key, VK_SNAPSHOT the Alt+SysRq code 0x54.
    const std::set<std::string> skip = {"numenter", "printscreen"};
    int compared = 0;
    for (const platform::KeyDef& key : platform::key_table()) {
        if (key.send_by_vk || skip.contains(std::string(key.name)))
            continue;
        const UINT mapped = MapVirtualKeyW(key.vk, MAPVK_VK_TO_VSC_EX);
        // Some systems (wine) leave out the E0 prefix; the low byte must match regardless, the
        // prefix where it is given.
        check((mapped & 0xFF) == key.scan_code, std::string(key.name) + ": MapVirtualKey gives " +
                                                    hex(mapped) + ", table has " +
                                                    hex(key.scan_code));
        if ((mapped & 0xFF00) != 0) {
            check(((mapped & 0xFF00) == 0xE000) == key.extended,
                  std::string(key.name) + ": MapVirtualKey gives " + hex(mapped) + ", table has " +
                      (key.extended ? "extended" : "not extended"));
        }
        ++compared;
    }
    check(compared > 100, "compared " + std::to_string(compared) + " keys with the layout");
    std::printf("compared %d keys with the layout (up: %s, ctrlright: %s)\n", compared,
                hex(MapVirtualKeyW(VK_UP, MAPVK_VK_TO_VSC_EX)).c_str(),
                hex(MapVirtualKeyW(VK_RCONTROL, MAPVK_VK_TO_VSC_EX)).c_str());
}

void check_sendinput_raw() {
    INPUT inputs[4] = {};
    for (INPUT& input : inputs)
        input.type = INPUT_KEYBOARD;
    inputs[0].ki.wScan = 0x1E;
    inputs[0].ki.dwFlags = KEYEVENTF_SCANCODE;
    inputs[1].ki.wScan = 0x1E;
    inputs[1].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP;
    inputs[2].ki.wScan = 0x48;
    inputs[2].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY;
    inputs[3].ki.wScan = 0x48;
    inputs[3].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP;
    const UINT sent = SendInput(4, inputs, static_cast<int>(sizeof(INPUT)));
    check(sent == 4, "SendInput took " + std::to_string(sent) + " of 4 events");
}

template <class F>
void expect_no_error(const std::string& what, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        check(false, what + ": " + e.what());
    }
}

void check_backend() {
    std::unique_ptr<platform::Keyboard> keyboard = platform::make_system_keyboard();
    int pressed = 0;
    for (const platform::KeyDef& key : platform::key_table()) {
        expect_no_error("press " + std::string(key.name),
                        [&] { keyboard->press(std::string(key.name)); });
        ++pressed;
    }
    check(pressed == static_cast<int>(platform::key_table().size()), "pressed every key");
    std::printf("pressed %d keys through SendInput\n", pressed);
    for (const platform::KeyAlias& alias : platform::key_aliases()) {
        expect_no_error("key down/up " + std::string(alias.alias), [&] {
            keyboard->key_down(std::string(alias.alias));
            keyboard->key_up(std::string(alias.alias));
        });
    }
    expect_no_error("chord ctrl+shift+up", [&] { keyboard->chord({"ctrl", "shift", "up"}); });
    expect_no_error("type text", [&] { keyboard->type_text("Hi, é€😀\n\tz", 0.0); });
    expect_no_error("hold and release_all", [&] {
        keyboard->key_down("ctrl");
        keyboard->key_down("altright");
        keyboard->key_down("f24");
        keyboard->release_all();
    });
    try {
        keyboard->press("foo");
        check(false, "the unknown key foo was accepted");
    } catch (const platform::KeyboardError& e) {
        check(std::string(e.what()) == "unknown key name 'foo'",
              std::string("unknown key message: ") + e.what());
    }
}

}  // namespace

int main() {
    check(!platform::executable_dir().empty(), "executable_dir() is known");
    check_reference_codes();
    check_against_layout();
    check_sendinput_raw();
    check_backend();
    if (failures > 0) {
        std::printf("windows keyboard self-test: %d check(s) failed\n", failures);
        return 1;
    }
    std::printf("windows keyboard self-test: all checks passed\n");
    return 0;
}
