// The Windows keyboard backend: the key table against the keyboard's own codes and the system's
// layout, SendInput, and the backend sending every key (under wine on Linux, or on Windows).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/key_guardian.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "platform/process_info.h"

namespace {

// Codes are compared as text so that a failed check prints 0x1E rather than 30. The buffer has
// room for "0x", the eight digits of a 32-bit value and the terminator.
std::string hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", value);
    return buf;
}

TEST(ProcessInfoWindows, KnowsTheExecutablesFolder) {
    EXPECT_FALSE(platform::executable_dir().empty());
}

// Set 1 make codes of a US keyboard, as the keyboard sends them.
TEST(KeyTableWindows, HasTheKeyboardsScanCodes) {
    // scan is the low byte alone and extended stands for the E0 prefix, so "enter" and "numenter"
    // share 0x1C and differ only in the flag.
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
        SCOPED_TRACE(c.name);
        const platform::KeyDef* key = platform::find_key(c.name);
        // A non-fatal check with a continue: an unknown name is reported, the null pointer is not
        // followed, and the remaining keys are still checked.
        EXPECT_NE(key, nullptr) << "unknown key";
        if (key == nullptr)
            continue;
        EXPECT_EQ(hex(key->scan_code), hex(c.scan));
        EXPECT_EQ(key->extended, c.extended);
        // The two values above matter only for a key that is really sent by its scan code.
        EXPECT_FALSE(key->send_by_vk) << "should be sent by scan code";
    }
}

// What the system's own layout says about each key sent by scan code.
TEST(KeyTableWindows, AgreesWithTheSystemLayout) {
    // The virtual key of these stands for another physical key in the layout's tables:
    // VK_RETURN is the main Enter key, VK_SNAPSHOT the Alt+SysRq code 0x54.
    const std::set<std::string> skip = {"numenter", "printscreen"};
    int compared = 0;
    for (const platform::KeyDef& key : platform::key_table()) {
        if (key.send_by_vk || key.mouse != platform::MouseButton::none ||
            skip.contains(std::string(key.name)))
            continue;
        SCOPED_TRACE(std::string(key.name));
        const UINT mapped = MapVirtualKeyW(key.vk, MAPVK_VK_TO_VSC_EX);
        // Some systems (wine) leave out the E0 prefix; the low byte must match regardless, the
        // prefix where it is given.
        EXPECT_EQ(hex(mapped & 0xFF), hex(key.scan_code)) << "MapVirtualKey gives " << hex(mapped);
        if ((mapped & 0xFF00) != 0) {
            EXPECT_EQ((mapped & 0xFF00) == 0xE000, key.extended)
                << "MapVirtualKey gives " << hex(mapped);
        }
        ++compared;
    }
    EXPECT_GT(compared, 100) << "keys compared with the layout";
    std::printf("compared %d keys with the layout (up: %s, ctrlright: %s)\n", compared,
                hex(MapVirtualKeyW(VK_UP, MAPVK_VK_TO_VSC_EX)).c_str(),
                hex(MapVirtualKeyW(VK_RCONTROL, MAPVK_VK_TO_VSC_EX)).c_str());
}

// Two press and release pairs, 0x1E and then 0x48 with the extended flag, which makes it the up
// arrow instead of keypad 8. SendInput returns how many events it inserted, so fewer than 4 means
// that some were refused.
TEST(SendInputWindows, TakesScanCodeEvents) {
    INPUT inputs[4] = {};
    for (INPUT& input : inputs)
        input.type = INPUT_KEYBOARD;
    inputs[0].ki.wScan = 0x1E;
    inputs[0].ki.dwFlags = KEYEVENTF_SCANCODE;
    inputs[1].ki.wScan = 0x1E;
    // A release repeats the scan code and the extended flag of its press; otherwise it would
    // release another key and leave the first one down.
    inputs[1].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP;
    inputs[2].ki.wScan = 0x48;
    inputs[2].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY;
    inputs[3].ki.wScan = 0x48;
    inputs[3].ki.dwFlags = KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(4, inputs, static_cast<int>(sizeof(INPUT))), 4u);
}

// GoogleTest builds a new fixture for each test, so the tests share no keyboard object, nor any
// record it keeps of held keys.
class KeyboardWindows : public testing::Test {
  protected:
    std::unique_ptr<platform::Keyboard> keyboard_ = platform::make_system_keyboard();
};

TEST_F(KeyboardWindows, PressesEveryKey) {
    int pressed = 0;
    for (const platform::KeyDef& key : platform::key_table()) {
        // A throwing key is reported by name and the loop goes on, so one run lists all the keys
        // that fail.
        EXPECT_NO_THROW(keyboard_->press(std::string(key.name))) << "press " << key.name;
        ++pressed;
    }
    EXPECT_EQ(pressed, static_cast<int>(platform::key_table().size()));
    std::printf("pressed %d keys through SendInput\n", pressed);
}

TEST_F(KeyboardWindows, TakesEveryAliasDownAndUp) {
    for (const platform::KeyAlias& alias : platform::key_aliases()) {
        // Both calls stand in one statement: if key_down throws, key_up is not tried for that
        // alias.
        EXPECT_NO_THROW({
            keyboard_->key_down(std::string(alias.alias));
            keyboard_->key_up(std::string(alias.alias));
        }) << "key down/up "
           << alias.alias;
    }
}

TEST_F(KeyboardWindows, SendsChordsTextAndHeldKeys) {
    EXPECT_NO_THROW(keyboard_->chord({"ctrl", "shift", "up"}));
    // The text mixes UTF-8 characters of one to four bytes. The emoji lies outside the basic plane
    // and takes two UTF-16 units, while the newline and the tab are control characters.
    EXPECT_NO_THROW(keyboard_->type_text("Hi, é€😀\n\tz", 0.0));
    // Three keys are down when release_all is called. The check is that nothing throws, not that
    // the system saw the keys come up.
    EXPECT_NO_THROW({
        keyboard_->key_down("ctrl");
        keyboard_->key_down("altright");
        keyboard_->key_down("f24");
        keyboard_->release_all();
    });
}

TEST_F(KeyboardWindows, SendsMouseButtonsAndTheWheel) {
    for (const char* name :
         {"mouseleft", "mouseright", "mousemiddle", "mouse4", "mouse5", "wheelup", "wheeldown"}) {
        EXPECT_NO_THROW(keyboard_->press(name)) << name;
    }
    EXPECT_NO_THROW({
        keyboard_->key_down("mouseright");
        EXPECT_NE(GetAsyncKeyState(VK_RBUTTON) & 0x8000, 0);
        keyboard_->release_all();
    });
    EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON) & 0x8000, 0);
}

bool is_down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

// Waits up to `seconds` for `condition`.
template <class F>
bool poll_for(F condition, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

// A program that holds Shift and the right mouse button is ended as a crash ends it: its
// guardian releases them. (The button is what the test can see: a process without a window of
// its own does not see the keyboard's state under wine.)
TEST(KeyGuardianWindows, ReleasesWhatAnEndedProgramHeld) {
    const std::filesystem::path folder = platform::executable_dir();
    const std::filesystem::path guardian = folder / GUARDIAN_FROM_TEST;
    const std::filesystem::path marker = folder / "guardian_probe_windows.ready";
    std::filesystem::remove(marker);
    std::wstring command = L"\"" + (folder / GUARDIAN_PROBE_NAME).wstring() + L"\" \"" +
                           guardian.wstring() + L"\" \"" + marker.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION probe{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &probe))
        << GetLastError();
    CloseHandle(probe.hThread);
    const bool holding = poll_for([&] { return std::filesystem::exists(marker); }, 30);
    EXPECT_TRUE(holding) << "the probe did not get to hold its keys";
    if (holding) {
        EXPECT_TRUE(is_down(VK_RBUTTON));
    }
    TerminateProcess(probe.hProcess, 9);
    WaitForSingleObject(probe.hProcess, 30000);
    CloseHandle(probe.hProcess);
    EXPECT_TRUE(poll_for([] { return !is_down(VK_RBUTTON); }, 20)) << "the right button is down";
    std::filesystem::remove(marker);
}

TEST_F(KeyboardWindows, RejectsAnUnknownKey) {
    // The matcher calls the lambda itself, and checks both the exception's type and its whole
    // message.
    EXPECT_THAT([&] { keyboard_->press("foo"); }, testing::ThrowsMessage<platform::KeyboardError>(
                                                      testing::StrEq("unknown key name 'foo'")));
}

}  // namespace
