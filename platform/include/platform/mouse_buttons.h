#pragma once

// The mouse buttons and the wheel as key names of the command language, in one table for every
// part that names them (the input observer; a backend that sends them).

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// The names: mouseleft, mouseright, mousemiddle, mouse4 (back), mouse5 (forward), wheelup,
// wheeldown. A wheel "button" is one notch: its press is the notch, its release follows at once.
struct MouseButtonDef {
    std::string_view name;  // lower case, as written in a command
    // X core button number: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 8/9 back/forward.
    std::uint8_t x_button;
    // Windows mouse input: the MOUSEEVENTF_ flag of the press and of the release (0 for the
    // wheel, whose notch has no release), and the mouseData that goes with them (XBUTTON1 or
    // XBUTTON2 for the side buttons; the wheel's delta, +120 up and -120 down).
    std::uint16_t win_down_flag;
    std::uint16_t win_up_flag;
    std::int16_t win_data;
};

std::span<const MouseButtonDef> mouse_button_table();

// The button for a name (exact, lower case), or nullptr.
const MouseButtonDef* find_mouse_button(std::string_view name);
// The button of an X core button number, or nullptr (6 and 7, the horizontal wheel, have none).
const MouseButtonDef* mouse_button_for_x(unsigned x_button);

}  // namespace platform
