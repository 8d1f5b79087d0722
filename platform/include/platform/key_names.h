#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/keyboard.h"

namespace platform {

// One physical key as every backend sends it. Names are lower case; a key has one main name and
// may have aliases (see key_aliases()).
//
// The names:
//   letters a-z, digits 0-9
//   punctuation by name or by character: minus -, equal = (equals), bracketleft [, bracketright ],
//     backslash \, semicolon ;, apostrophe ' (quote), grave ` (backtick), comma ,, period .,
//     slash /
//   f1-f24; up, down, left, right
//   ctrl (control, ctrlleft, lctrl), ctrlright (rctrl), shift (shiftleft, lshift),
//     shiftright (rshift), alt (altleft, lalt), altright (ralt), win (winleft, lwin, super),
//     winright (rwin), menu (apps)
//   enter (return), esc (escape), space, tab, backspace, delete (del), insert (ins), home, end,
//     pageup (pgup), pagedown (pgdn), capslock, numlock, scrolllock,
//     printscreen (prtsc, prtscr, prntscrn), pause
//   numpad: num0-num9 (numpad0-numpad9), add, subtract, multiply, divide, decimal,
//     numenter (numpadenter, kpenter). These are the physical numpad keys: with Num Lock off they
//     act as the navigation keys printed on them, as on a real keyboard.
//   media: volumemute (mute), volumedown, volumeup, playpause, nexttrack, prevtrack, stop,
//     browserback, browserforward, browserrefresh, browserstop, browsersearch, browserfavorites,
//     browserhome, launchmail, launchapp1, launchapp2
//   mouse buttons: mouseleft (mouse1), mouseright (mouse2), mousemiddle (mouse3), mouse4 (the
//     back button), mouse5 (the forward button); the wheel: wheelup, wheeldown (one notch each
//     time they go down; see MouseButton)
// Shifted characters (!, @, +, capital letters) are not key names: type them with type_text, or
// press the chord shift+1.
// The mouse buttons and the wheel, which go wherever a key does. A wheel "key" turns the wheel by
// one notch when it goes down and does nothing when it comes up: it is never held.
enum class MouseButton : std::uint8_t {
    none,  // a keyboard key
    left,
    right,
    middle,
    back,     // the fourth button (X button 8, Windows XBUTTON1)
    forward,  // the fifth button (X button 9, Windows XBUTTON2)
    wheel_up,
    wheel_down,
};

struct KeyDef {
    std::string_view name;      // main name
    std::string_view x_keysym;  // X keysym name (XStringToKeysym) of the key's first level
    std::uint16_t scan_code;    // Windows: set 1 make code without its E0 prefix
    bool extended;              // Windows: E0-prefixed key (KEYEVENTF_EXTENDEDKEY)
    std::uint8_t vk;            // Windows virtual-key code
    // Windows: sent by virtual-key code (with the scan code beside it) instead of by scan code:
    // pause (E1 1D 45 has no single scan code), numlock, and the media and browser keys, which
    // keyboard layouts are not required to list.
    bool send_by_vk;
    // A mouse button or the wheel instead of a key (x_keysym is then empty and scan_code 0).
    MouseButton mouse = MouseButton::none;
};

struct KeyAlias {
    std::string_view alias;
    std::string_view name;  // main name of the key
};

std::span<const KeyDef> key_table();
std::span<const KeyAlias> key_aliases();

// The key for a main name or alias (exact, lower case), or nullptr.
const KeyDef* find_key(std::string_view name);
// As find_key, but an unknown name (also "") throws UnknownKeyError.
const KeyDef& lookup_key(std::string_view name);

// Whether the key turns the mouse wheel (one notch each time it goes down).
bool is_wheel(const KeyDef& key);
// The X button number of a mouse key: 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down,
// 8 back, 9 forward; 0 for a keyboard key.
int x_button_number(MouseButton button);
// The mouse key of an X button number (as an input event reports it), or nullptr for a button
// that has no name here.
const KeyDef* find_x_button(int number);
// The key of a mouse button or wheel direction; nullptr for MouseButton::none.
const KeyDef* find_mouse_key(MouseButton button);

}  // namespace platform
