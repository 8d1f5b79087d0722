#include "platform/mouse_buttons.h"

#include <array>

namespace platform {

namespace {

// Windows' values (winuser.h), spelled out so that every OS shares the table; the Windows files
// check them against the system's headers.
constexpr std::uint16_t kLeftDown = 0x0002;
constexpr std::uint16_t kLeftUp = 0x0004;
constexpr std::uint16_t kRightDown = 0x0008;
constexpr std::uint16_t kRightUp = 0x0010;
constexpr std::uint16_t kMiddleDown = 0x0020;
constexpr std::uint16_t kMiddleUp = 0x0040;
constexpr std::uint16_t kXDown = 0x0080;
constexpr std::uint16_t kXUp = 0x0100;
constexpr std::uint16_t kWheel = 0x0800;
constexpr std::int16_t kXButton1 = 0x0001;
constexpr std::int16_t kXButton2 = 0x0002;
constexpr std::int16_t kWheelDelta = 120;

// name, X button, Windows press flag, release flag, mouseData
constexpr std::array kButtons = std::to_array<MouseButtonDef>({
    {"mouseleft", 1, kLeftDown, kLeftUp, 0},
    {"mousemiddle", 2, kMiddleDown, kMiddleUp, 0},
    {"mouseright", 3, kRightDown, kRightUp, 0},
    {"wheelup", 4, kWheel, 0, kWheelDelta},
    {"wheeldown", 5, kWheel, 0, -kWheelDelta},
    {"mouse4", 8, kXDown, kXUp, kXButton1},
    {"mouse5", 9, kXDown, kXUp, kXButton2},
});

}  // namespace

std::span<const MouseButtonDef> mouse_button_table() {
    return kButtons;
}

const MouseButtonDef* find_mouse_button(std::string_view name) {
    for (const MouseButtonDef& button : kButtons) {
        if (button.name == name)
            return &button;
    }
    return nullptr;
}

const MouseButtonDef* mouse_button_for_x(unsigned x_button) {
    for (const MouseButtonDef& button : kButtons) {
        if (button.x_button == x_button)
            return &button;
    }
    return nullptr;
}

}  // namespace platform
