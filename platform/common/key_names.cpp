/*
 * Holds the fixed table of keys and mouse buttons and answers lookups in it by name, by alias, by
 * X button number and by mouse button. Names and aliases go through one hash map built on first
 * use, while the button lookups scan the table. Results are pointers or references into the
 * constant table, so they stay valid for the whole run and nobody has to free them. find_key and
 * the button lookups return null when nothing matches; lookup_key throws instead.
 */
#include "platform/key_names.h"

#include <array>
#include <string>
#include <unordered_map>

namespace platform {

namespace {

// name, X keysym, scan code, extended, virtual key, sent by virtual key
constexpr std::array kKeys = std::to_array<KeyDef>({
    {"a", "a", 0x1E, false, 'A', false},
    {"b", "b", 0x30, false, 'B', false},
    {"c", "c", 0x2E, false, 'C', false},
    {"d", "d", 0x20, false, 'D', false},
    {"e", "e", 0x12, false, 'E', false},
    {"f", "f", 0x21, false, 'F', false},
    {"g", "g", 0x22, false, 'G', false},
    {"h", "h", 0x23, false, 'H', false},
    {"i", "i", 0x17, false, 'I', false},
    {"j", "j", 0x24, false, 'J', false},
    {"k", "k", 0x25, false, 'K', false},
    {"l", "l", 0x26, false, 'L', false},
    {"m", "m", 0x32, false, 'M', false},
    {"n", "n", 0x31, false, 'N', false},
    {"o", "o", 0x18, false, 'O', false},
    {"p", "p", 0x19, false, 'P', false},
    {"q", "q", 0x10, false, 'Q', false},
    {"r", "r", 0x13, false, 'R', false},
    {"s", "s", 0x1F, false, 'S', false},
    {"t", "t", 0x14, false, 'T', false},
    {"u", "u", 0x16, false, 'U', false},
    {"v", "v", 0x2F, false, 'V', false},
    {"w", "w", 0x11, false, 'W', false},
    {"x", "x", 0x2D, false, 'X', false},
    {"y", "y", 0x15, false, 'Y', false},
    {"z", "z", 0x2C, false, 'Z', false},

    {"1", "1", 0x02, false, '1', false},
    {"2", "2", 0x03, false, '2', false},
    {"3", "3", 0x04, false, '3', false},
    {"4", "4", 0x05, false, '4', false},
    {"5", "5", 0x06, false, '5', false},
    {"6", "6", 0x07, false, '6', false},
    {"7", "7", 0x08, false, '7', false},
    {"8", "8", 0x09, false, '8', false},
    {"9", "9", 0x0A, false, '9', false},
    {"0", "0", 0x0B, false, '0', false},

    {"minus", "minus", 0x0C, false, 0xBD, false},
    {"equal", "equal", 0x0D, false, 0xBB, false},
    {"bracketleft", "bracketleft", 0x1A, false, 0xDB, false},
    {"bracketright", "bracketright", 0x1B, false, 0xDD, false},
    {"backslash", "backslash", 0x2B, false, 0xDC, false},
    {"semicolon", "semicolon", 0x27, false, 0xBA, false},
    {"apostrophe", "apostrophe", 0x28, false, 0xDE, false},
    {"grave", "grave", 0x29, false, 0xC0, false},
    {"comma", "comma", 0x33, false, 0xBC, false},
    {"period", "period", 0x34, false, 0xBE, false},
    {"slash", "slash", 0x35, false, 0xBF, false},

    {"f1", "F1", 0x3B, false, 0x70, false},
    {"f2", "F2", 0x3C, false, 0x71, false},
    {"f3", "F3", 0x3D, false, 0x72, false},
    {"f4", "F4", 0x3E, false, 0x73, false},
    {"f5", "F5", 0x3F, false, 0x74, false},
    {"f6", "F6", 0x40, false, 0x75, false},
    {"f7", "F7", 0x41, false, 0x76, false},
    {"f8", "F8", 0x42, false, 0x77, false},
    {"f9", "F9", 0x43, false, 0x78, false},
    {"f10", "F10", 0x44, false, 0x79, false},
    {"f11", "F11", 0x57, false, 0x7A, false},
    {"f12", "F12", 0x58, false, 0x7B, false},
    {"f13", "F13", 0x64, false, 0x7C, false},
    {"f14", "F14", 0x65, false, 0x7D, false},
    {"f15", "F15", 0x66, false, 0x7E, false},
    {"f16", "F16", 0x67, false, 0x7F, false},
    {"f17", "F17", 0x68, false, 0x80, false},
    {"f18", "F18", 0x69, false, 0x81, false},
    {"f19", "F19", 0x6A, false, 0x82, false},
    {"f20", "F20", 0x6B, false, 0x83, false},
    {"f21", "F21", 0x6C, false, 0x84, false},
    {"f22", "F22", 0x6D, false, 0x85, false},
    {"f23", "F23", 0x6E, false, 0x86, false},
    {"f24", "F24", 0x76, false, 0x87, false},

    {"up", "Up", 0x48, true, 0x26, false},
    {"down", "Down", 0x50, true, 0x28, false},
    {"left", "Left", 0x4B, true, 0x25, false},
    {"right", "Right", 0x4D, true, 0x27, false},

    {"ctrl", "Control_L", 0x1D, false, 0xA2, false},
    {"ctrlright", "Control_R", 0x1D, true, 0xA3, false},
    {"shift", "Shift_L", 0x2A, false, 0xA0, false},
    {"shiftright", "Shift_R", 0x36, false, 0xA1, false},
    {"alt", "Alt_L", 0x38, false, 0xA4, false},
    {"altright", "Alt_R", 0x38, true, 0xA5, false},
    {"win", "Super_L", 0x5B, true, 0x5B, false},
    {"winright", "Super_R", 0x5C, true, 0x5C, false},
    {"menu", "Menu", 0x5D, true, 0x5D, false},

    {"enter", "Return", 0x1C, false, 0x0D, false},
    {"esc", "Escape", 0x01, false, 0x1B, false},
    {"space", "space", 0x39, false, 0x20, false},
    {"tab", "Tab", 0x0F, false, 0x09, false},
    {"backspace", "BackSpace", 0x0E, false, 0x08, false},
    {"delete", "Delete", 0x53, true, 0x2E, false},
    {"insert", "Insert", 0x52, true, 0x2D, false},
    {"home", "Home", 0x47, true, 0x24, false},
    {"end", "End", 0x4F, true, 0x23, false},
    {"pageup", "Prior", 0x49, true, 0x21, false},
    {"pagedown", "Next", 0x51, true, 0x22, false},
    {"capslock", "Caps_Lock", 0x3A, false, 0x14, false},
    {"numlock", "Num_Lock", 0x45, true, 0x90, true},
    {"scrolllock", "Scroll_Lock", 0x46, false, 0x91, false},
    {"printscreen", "Print", 0x37, true, 0x2C, false},
    {"pause", "Pause", 0x45, false, 0x13, true},

    // The numpad keys by their first-level symbols (the ones with Num Lock off), which sit on
    // exactly these keys; KP_Decimal alone would also match a second key some keymaps have.
    {"num0", "KP_Insert", 0x52, false, 0x60, false},
    {"num1", "KP_End", 0x4F, false, 0x61, false},
    {"num2", "KP_Down", 0x50, false, 0x62, false},
    {"num3", "KP_Next", 0x51, false, 0x63, false},
    {"num4", "KP_Left", 0x4B, false, 0x64, false},
    {"num5", "KP_Begin", 0x4C, false, 0x65, false},
    {"num6", "KP_Right", 0x4D, false, 0x66, false},
    {"num7", "KP_Home", 0x47, false, 0x67, false},
    {"num8", "KP_Up", 0x48, false, 0x68, false},
    {"num9", "KP_Prior", 0x49, false, 0x69, false},
    {"multiply", "KP_Multiply", 0x37, false, 0x6A, false},
    {"add", "KP_Add", 0x4E, false, 0x6B, false},
    {"subtract", "KP_Subtract", 0x4A, false, 0x6D, false},
    {"decimal", "KP_Delete", 0x53, false, 0x6E, false},
    {"divide", "KP_Divide", 0x35, true, 0x6F, false},
    {"numenter", "KP_Enter", 0x1C, true, 0x0D, false},

    {"volumemute", "XF86AudioMute", 0x20, true, 0xAD, true},
    {"volumedown", "XF86AudioLowerVolume", 0x2E, true, 0xAE, true},
    {"volumeup", "XF86AudioRaiseVolume", 0x30, true, 0xAF, true},
    {"nexttrack", "XF86AudioNext", 0x19, true, 0xB0, true},
    {"prevtrack", "XF86AudioPrev", 0x10, true, 0xB1, true},
    {"stop", "XF86AudioStop", 0x24, true, 0xB2, true},
    {"playpause", "XF86AudioPlay", 0x22, true, 0xB3, true},
    {"browserback", "XF86Back", 0x6A, true, 0xA6, true},
    {"browserforward", "XF86Forward", 0x69, true, 0xA7, true},
    {"browserrefresh", "XF86Reload", 0x67, true, 0xA8, true},
    {"browserstop", "XF86Stop", 0x68, true, 0xA9, true},
    {"browsersearch", "XF86Search", 0x65, true, 0xAA, true},
    {"browserfavorites", "XF86Favorites", 0x66, true, 0xAB, true},
    {"browserhome", "XF86HomePage", 0x32, true, 0xAC, true},
    {"launchmail", "XF86Mail", 0x6C, true, 0xB4, true},
    {"launchapp1", "XF86MyComputer", 0x6B, true, 0xB6, true},
    {"launchapp2", "XF86Calculator", 0x21, true, 0xB7, true},

    // The mouse, with the virtual keys Windows names its buttons by (the wheel has none).
    {"mouseleft", "", 0, false, 0x01, false, MouseButton::left},
    {"mouseright", "", 0, false, 0x02, false, MouseButton::right},
    {"mousemiddle", "", 0, false, 0x04, false, MouseButton::middle},
    {"mouse4", "", 0, false, 0x05, false, MouseButton::back},
    {"mouse5", "", 0, false, 0x06, false, MouseButton::forward},
    {"wheelup", "", 0, false, 0, false, MouseButton::wheel_up},
    {"wheeldown", "", 0, false, 0, false, MouseButton::wheel_down},
});

// Other spellings, each pointing to a name in the key table. Matching is exact and case-sensitive,
// so "lctrl" finds "ctrl" but "LCtrl" finds nothing. An unsided modifier name stands for the left
// key: "control" and "ctrlleft" both give "ctrl", while the right one has its own entry,
// "ctrlright". A new alias must not reuse a table name, because the name would win and the alias
// would have no effect.
constexpr std::array kAliases = std::to_array<KeyAlias>({
    {"-", "minus"},
    {"=", "equal"},
    {"equals", "equal"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"quote", "apostrophe"},
    {"`", "grave"},
    {"backtick", "grave"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},

    {"control", "ctrl"},
    {"ctrlleft", "ctrl"},
    {"lctrl", "ctrl"},
    {"rctrl", "ctrlright"},
    {"shiftleft", "shift"},
    {"lshift", "shift"},
    {"rshift", "shiftright"},
    {"altleft", "alt"},
    {"lalt", "alt"},
    {"ralt", "altright"},
    {"winleft", "win"},
    {"lwin", "win"},
    {"super", "win"},
    {"rwin", "winright"},
    {"apps", "menu"},

    {"return", "enter"},
    {"escape", "esc"},
    {"del", "delete"},
    {"ins", "insert"},
    {"pgup", "pageup"},
    {"pgdn", "pagedown"},
    {"prtsc", "printscreen"},
    {"prtscr", "printscreen"},
    {"prntscrn", "printscreen"},

    {"numpad0", "num0"},
    {"numpad1", "num1"},
    {"numpad2", "num2"},
    {"numpad3", "num3"},
    {"numpad4", "num4"},
    {"numpad5", "num5"},
    {"numpad6", "num6"},
    {"numpad7", "num7"},
    {"numpad8", "num8"},
    {"numpad9", "num9"},
    {"numpadenter", "numenter"},
    {"kpenter", "numenter"},

    {"mute", "volumemute"},

    // Mouse buttons as games number them.
    {"mouse1", "mouseleft"},
    {"mouse2", "mouseright"},
    {"mouse3", "mousemiddle"},
});

using NameMap = std::unordered_map<std::string_view, const KeyDef*>;

// The map stores views of the names and pointers to the entries, not copies. That works because
// both tables are constants that last as long as the program.
NameMap build_name_map() {
    NameMap map;
    for (const KeyDef& key : kKeys)
        map.emplace(key.name, &key);
    // Runs after the table names are in, since each alias is resolved through the map itself:
    // "pgup" finds "pageup" and shares its entry. An alias whose target is not found is left out
    // without any error, so a misspelt target shows up only later, as an unknown key. emplace
    // keeps an existing entry, which gives table names priority over aliases.
    for (const KeyAlias& alias : kAliases) {
        auto target = map.find(alias.name);
        if (target != map.end())
            map.emplace(alias.alias, target->second);
    }
    return map;
}

}  // namespace

// Rows come in table order, mouse entries included. Those have an empty keysym and scan code 0, so
// a caller indexing by either must skip them. A scan code identifies a key only together with its
// extended flag: 0x47 is "num7" without it and "home" with it. Virtual keys are not unique either,
// as "enter" and "numenter" share 0x0D.
std::span<const KeyDef> key_table() {
    return kKeys;
}

// Gives the raw pairs of spelling and table name; to get from a spelling to its key, use find_key,
// which already follows them.
std::span<const KeyAlias> key_aliases() {
    return kAliases;
}

// Accepts table names and aliases alike, and returns the same entry for both, so the name in the
// result may differ from the one asked for: "escape" gives the entry named "esc".
const KeyDef* find_key(std::string_view name) {
    // Built once, on the first call, which the language makes thread-safe for a local static.
    // Afterwards the map is only read, so concurrent lookups need no lock.
    static const NameMap map = build_name_map();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

// For callers that cannot go on without the key: the reference is always to a real entry, and a
// name that is neither in the table nor an alias ends in UnknownKeyError carrying that name.
const KeyDef& lookup_key(std::string_view name) {
    const KeyDef* key = find_key(name);
    if (key == nullptr)
        throw UnknownKeyError(std::string(name));
    return *key;
}

// The wheel directions are listed as mouse buttons but have virtual key 0, so code that works by
// virtual key has to tell them apart from real buttons first.
bool is_wheel(const KeyDef& key) {
    return key.mouse == MouseButton::wheel_up || key.mouse == MouseButton::wheel_down;
}

// X counts the middle button as 2 and the right one as 3, the reverse of the "mouse2" and "mouse3"
// aliases, so the digit in an alias must not be used as an X button number.
int x_button_number(MouseButton button) {
    switch (button) {
        case MouseButton::none:
            return 0;
        case MouseButton::left:
            return 1;
        case MouseButton::middle:
            return 2;
        case MouseButton::right:
            return 3;
        case MouseButton::wheel_up:
            return 4;
        case MouseButton::wheel_down:
            return 5;
        // The numbers jump from 5 to 8 because X uses 6 and 7 for horizontal scrolling, which has
        // no entry in the table.
        case MouseButton::back:
            return 8;
        case MouseButton::forward:
            return 9;
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new button is not handled above.
    return 0;
}

// The inverse of x_button_number, found by converting each entry's button: 8 gives "mouse4", while
// 6 and 7 match no entry and give null.
const KeyDef* find_x_button(int number) {
    // Without this check 0 would match the first entry that is no mouse button, since
    // x_button_number maps none to 0, and a keyboard key would be returned.
    if (number <= 0)
        return nullptr;
    for (const KeyDef& key : kKeys) {
        if (x_button_number(key.mouse) == number)
            return &key;
    }
    return nullptr;
}

const KeyDef* find_mouse_key(MouseButton button) {
    // Keyboard entries have the button none, so searching for it would return the first of them
    // instead of nothing.
    if (button == MouseButton::none)
        return nullptr;
    // Each button appears in one entry only, so the first match is the only one.
    for (const KeyDef& key : kKeys) {
        if (key.mouse == button)
            return &key;
    }
    return nullptr;
}

}  // namespace platform
