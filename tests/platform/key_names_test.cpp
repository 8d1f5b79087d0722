/*
 * Checks the key name lookup and the two tables behind it, without pressing a key or opening a
 * display. The name lookup has two forms, one that answers an unknown name with a null pointer and
 * one that throws KeyboardError, and both are held to the same table entry. One test walks the
 * whole key table and alias table for clashes; the others compare chosen names with literal
 * values, so a change to those entries has to be made here as well. The tests share no state and
 * need no order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/key_names.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xlib.h>

namespace {

using platform::find_key;
using platform::KeyboardError;
using platform::lookup_key;

TEST(KeyNames, NamesAndAliasesFindTheirKey) {
    // The first of each pair is the name looked up, the second the main name of the entry it must
    // reach. A bare modifier means the left key: "lctrl" ends at "ctrl", "rctrl" at "ctrlright".
    // "mouse2" is the right button and "mouse3" the middle one, the reverse of their X button
    // numbers.
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a"},
        {"z", "z"},
        {"0", "0"},
        {"9", "9"},
        {"comma", "comma"},
        {",", "comma"},
        {"period", "period"},
        {".", "period"},
        {"slash", "slash"},
        {"/", "slash"},
        {"semicolon", "semicolon"},
        {";", "semicolon"},
        {"minus", "minus"},
        {"-", "minus"},
        {"equal", "equal"},
        {"=", "equal"},
        {"equals", "equal"},
        {"apostrophe", "apostrophe"},
        {"'", "apostrophe"},
        {"quote", "apostrophe"},
        {"bracketleft", "bracketleft"},
        {"[", "bracketleft"},
        {"]", "bracketright"},
        {"backslash", "backslash"},
        {"\\", "backslash"},
        {"grave", "grave"},
        {"`", "grave"},
        {"backtick", "grave"},
        {"f1", "f1"},
        {"f12", "f12"},
        {"f24", "f24"},
        {"up", "up"},
        {"down", "down"},
        {"left", "left"},
        {"right", "right"},
        {"ctrl", "ctrl"},
        {"control", "ctrl"},
        {"ctrlleft", "ctrl"},
        {"lctrl", "ctrl"},
        {"ctrlright", "ctrlright"},
        {"rctrl", "ctrlright"},
        {"shift", "shift"},
        {"shiftleft", "shift"},
        {"lshift", "shift"},
        {"rshift", "shiftright"},
        {"alt", "alt"},
        {"altleft", "alt"},
        {"ralt", "altright"},
        {"win", "win"},
        {"winleft", "win"},
        {"super", "win"},
        {"rwin", "winright"},
        {"apps", "menu"},
        {"enter", "enter"},
        {"return", "enter"},
        {"esc", "esc"},
        {"escape", "esc"},
        {"space", "space"},
        {"tab", "tab"},
        {"backspace", "backspace"},
        {"delete", "delete"},
        {"del", "delete"},
        {"insert", "insert"},
        {"ins", "insert"},
        {"home", "home"},
        {"end", "end"},
        {"pageup", "pageup"},
        {"pgup", "pageup"},
        {"pagedown", "pagedown"},
        {"pgdn", "pagedown"},
        {"capslock", "capslock"},
        {"numlock", "numlock"},
        {"scrolllock", "scrolllock"},
        {"printscreen", "printscreen"},
        {"prtsc", "printscreen"},
        {"prntscrn", "printscreen"},
        {"pause", "pause"},
        {"num0", "num0"},
        {"numpad7", "num7"},
        {"add", "add"},
        {"subtract", "subtract"},
        {"multiply", "multiply"},
        {"divide", "divide"},
        {"decimal", "decimal"},
        {"numenter", "numenter"},
        {"kpenter", "numenter"},
        {"numpadenter", "numenter"},
        {"volumeup", "volumeup"},
        {"volumedown", "volumedown"},
        {"volumemute", "volumemute"},
        {"mute", "volumemute"},
        {"playpause", "playpause"},
        {"nexttrack", "nexttrack"},
        {"prevtrack", "prevtrack"},
        {"stop", "stop"},
        {"mouseleft", "mouseleft"},
        {"mouse1", "mouseleft"},
        {"mouseright", "mouseright"},
        {"mouse2", "mouseright"},
        {"mousemiddle", "mousemiddle"},
        {"mouse3", "mousemiddle"},
        {"mouse4", "mouse4"},
        {"mouse5", "mouse5"},
        {"wheelup", "wheelup"},
        {"wheeldown", "wheeldown"},
    };
    for (const auto& [name, key] : cases) {
        const platform::KeyDef* found = find_key(name);
        // An ASSERT, since the next line reads through the pointer; a missing name therefore ends
        // the test before the names after it.
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->name, key) << name;
        // Compares addresses, not contents: both functions must hand out the same table entry, not
        // an equal copy.
        EXPECT_EQ(&lookup_key(name), found) << name;
    }
}

// Each name must fail in both ways, as a null pointer and as an exception. Several are near misses
// of real names: "f0" and "f25" lie just outside f1 to f24, "mouse0" and "mouse6" just outside
// mouse1 to mouse5.
TEST(KeyNames, UnknownNamesFailNamingTheKey) {
    // Names arrive lower-cased and trimmed; anything else, and shifted characters, are refused.
    const char* cases[] = {"",          "foo",    "A",      "Ctrl",     " a",
                           "a ",        "ctrl+s", "!",      "+",        "<cancel>",
                           "f0",        "f25",    "num10",  "hold:1:w", "é",
                           "leftshift", "shift ", "\\,",    ",,",       "control_l",
                           "mouse",     "mouse0", "mouse6", "wheel",    "button1"};
    for (const char* name : cases) {
        EXPECT_EQ(find_key(name), nullptr) << name;
        try {
            lookup_key(name);
            // Reached when lookup_key returns normally; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "'" << name << "' was accepted";
        } catch (const KeyboardError& e) {
            // The whole message is compared, with the name quoted as given: " a" keeps its space
            // and yields unknown key name ' a'.
            EXPECT_EQ(std::string(e.what()), "unknown key name '" + std::string(name) + "'");
        }
    }
}

TEST(KeyNames, TableIsConsistent) {
    std::set<std::string_view> main_names;
    std::set<std::string_view> keysyms;
    // A scan code counts together with its extended flag, because enter and numenter are both 0x1C
    // and differ in the flag alone.
    std::set<std::pair<int, bool>> scan_codes;
    for (const platform::KeyDef& key : platform::key_table()) {
        EXPECT_TRUE(main_names.insert(key.name).second) << "main name twice: " << key.name;
        // Lookup refuses "A" and "Ctrl", so a capital in the table would make a name that callers
        // cannot reach. The cast is needed because isupper is undefined for a negative char.
        for (char c : key.name)
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << key.name;
        // Buttons leave the loop here: the checks further down want a distinct keysym and a
        // nonzero scan code, which buttons do not have.
        if (key.mouse != platform::MouseButton::none) {
            // Buttons have no key symbol or scan code (MouseNames checks the rest).
            EXPECT_EQ(key.x_keysym, "") << key.name;
            EXPECT_EQ(key.scan_code, 0) << key.name;
            EXPECT_FALSE(key.send_by_vk) << key.name;
            continue;
        }
        EXPECT_TRUE(keysyms.insert(key.x_keysym).second) << "keysym twice: " << key.x_keysym;
        // Keys sent by virtual key may share a scan code with another key, but theirs must still
        // be nonzero.
        if (!key.send_by_vk) {
            EXPECT_TRUE(scan_codes.insert({key.scan_code, key.extended}).second)
                << "scan code twice: " << key.name;
        }
        // XStringToKeysym works without a display and returns NoSymbol for a name it does not
        // know. The std::string supplies the terminating null that the C function needs.
        EXPECT_NE(XStringToKeysym(std::string(key.x_keysym).c_str()), NoSymbol)
            << key.name << " -> " << key.x_keysym;
        EXPECT_NE(key.scan_code, 0) << key.name;
        // Virtual keys need not be unique: enter and numenter both have 0x0D.
        EXPECT_NE(key.vk, 0) << key.name;
    }
    // Runs after the loop above, which must have collected every main name first.
    for (const platform::KeyAlias& alias : platform::key_aliases()) {
        EXPECT_EQ(main_names.count(alias.alias), 0u) << "alias hides a key: " << alias.alias;
        // An alias has to point at a main name, not at another alias.
        EXPECT_EQ(main_names.count(alias.name), 1u) << "alias of no key: " << alias.alias;
        const platform::KeyDef* found = find_key(alias.alias);
        ASSERT_NE(found, nullptr) << alias.alias;
        // If one alias stood in two rows for different keys, one of the rows would fail here, as
        // find_key gives a single answer.
        EXPECT_EQ(found->name, alias.name);
        for (char c : alias.alias) {
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << alias.alias;
        }
    }
}

// The mouse names, the X button each stands for (and back: what an input observer reports by
// name), the Windows virtual key of the buttons, and which turn the wheel.
TEST(KeyNames, MouseNames) {
    using platform::MouseButton;
    struct Case {
        const char* name;
        MouseButton button;
        int x_button;
        int vk;
        bool wheel;
    };
    // The digit in a name is not the X number: mouse4 is X button 8 and mouse5 is 9, as 4 and 5
    // are the wheel. The wheel rows have no virtual key, hence 0.
    const Case cases[] = {
        {"mouseleft", MouseButton::left, 1, 0x01, false},
        {"mousemiddle", MouseButton::middle, 2, 0x04, false},
        {"mouseright", MouseButton::right, 3, 0x02, false},
        {"wheelup", MouseButton::wheel_up, 4, 0, true},
        {"wheeldown", MouseButton::wheel_down, 5, 0, true},
        {"mouse4", MouseButton::back, 8, 0x05, false},
        {"mouse5", MouseButton::forward, 9, 0x06, false},
    };
    std::size_t mouse_keys = 0;
    for (const platform::KeyDef& key : platform::key_table())
        mouse_keys += key.mouse != MouseButton::none ? 1 : 0;
    // A mouse entry added to the table fails here until it gets a row above.
    EXPECT_EQ(mouse_keys, std::size(cases));
    for (const Case& c : cases) {
        const platform::KeyDef& key = lookup_key(c.name);
        EXPECT_EQ(key.mouse, c.button) << c.name;
        EXPECT_EQ(platform::x_button_number(key.mouse), c.x_button) << c.name;
        // The way back must end at the very entry the name gave: "mouse4" gives button 8, and 8
        // gives the "mouse4" entry again.
        EXPECT_EQ(platform::find_x_button(c.x_button), &key) << c.name;
        EXPECT_EQ(platform::find_mouse_key(c.button), &key) << c.name;
        EXPECT_EQ(key.vk, c.vk) << c.name;
        EXPECT_EQ(platform::is_wheel(key), c.wheel) << c.name;
    }
    // 6 and 7 fall in the gap between the wheel and mouse4; the other numbers lie outside 1 to 9.
    for (int unnamed : {-1, 0, 6, 7, 10, 255})
        EXPECT_EQ(platform::find_x_button(unnamed), nullptr) << unnamed;
    // Keyboard entries carry none as their button, so a plain search for it would wrongly find one
    // of them.
    EXPECT_EQ(platform::find_mouse_key(MouseButton::none), nullptr);
    // X numbers its buttons from 1, so 0 can stand for no button, and find_x_button(0) agrees.
    EXPECT_EQ(platform::x_button_number(MouseButton::none), 0);
    EXPECT_FALSE(platform::is_wheel(lookup_key("a")));
}

// Many rows come in pairs with one scan code, told apart by the extended flag: up and num8 share
// 0x48, delete and decimal 0x53, divide and slash 0x35. Mixing up the flag would press the other
// key of the pair.
TEST(KeyNames, WindowsScanCodes) {
    struct Case {
        const char* name;
        int scan;
        bool extended;
        int vk;
        // True for keys sent by virtual key instead of scan code, here numlock, pause and the
        // media keys.
        bool by_vk;
    };
    // Set 1 make codes of a US keyboard; E0-prefixed keys are "extended".
    const Case cases[] = {
        {"a", 0x1E, false, 'A', false},           {"enter", 0x1C, false, 0x0D, false},
        {"numenter", 0x1C, true, 0x0D, false},    {"ctrl", 0x1D, false, 0xA2, false},
        {"ctrlright", 0x1D, true, 0xA3, false},   {"shiftright", 0x36, false, 0xA1, false},
        {"altright", 0x38, true, 0xA5, false},    {"win", 0x5B, true, 0x5B, false},
        {"f1", 0x3B, false, 0x70, false},         {"f11", 0x57, false, 0x7A, false},
        {"f13", 0x64, false, 0x7C, false},        {"f24", 0x76, false, 0x87, false},
        {"up", 0x48, true, 0x26, false},          {"num8", 0x48, false, 0x68, false},
        {"delete", 0x53, true, 0x2E, false},      {"decimal", 0x53, false, 0x6E, false},
        {"divide", 0x35, true, 0x6F, false},      {"slash", 0x35, false, 0xBF, false},
        {"printscreen", 0x37, true, 0x2C, false}, {"multiply", 0x37, false, 0x6A, false},
        {"grave", 0x29, false, 0xC0, false},      {"esc", 0x01, false, 0x1B, false},
        {"numlock", 0x45, true, 0x90, true},      {"pause", 0x45, false, 0x13, true},
        {"volumeup", 0x30, true, 0xAF, true},     {"playpause", 0x22, true, 0xB3, true},
    };
    for (const Case& c : cases) {
        // An unknown name throws here and fails the test, so the reference needs no null check.
        const platform::KeyDef& key = lookup_key(c.name);
        EXPECT_EQ(key.scan_code, c.scan) << c.name;
        EXPECT_EQ(key.extended, c.extended) << c.name;
        EXPECT_EQ(key.vk, c.vk) << c.name;
        EXPECT_EQ(key.send_by_vk, c.by_vk) << c.name;
    }
}

}  // namespace
