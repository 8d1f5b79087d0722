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
// Shifted characters (!, @, +, capital letters) are not key names: type them with type_text, or
// press the chord shift+1.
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

}  // namespace platform
