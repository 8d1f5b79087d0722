// A key press as Windows reports it (scan code with the extended bit, virtual-key code) named by
// the key table: what the Options dialog turns a pressed push-to-talk key into.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/native_key.h"

namespace {

std::string named(std::uint32_t vk, std::uint32_t scan) {
    const platform::KeyDef* key = platform::key_from_native(vk, scan);
    return key != nullptr ? std::string(key->name) : std::string("(none)");
}

TEST(NativeKeyWindows, TheScanCodeTellsLeftAndRightModifiersApart) {
    // Windows hands both shift keys on as VK_SHIFT, both control keys as VK_CONTROL.
    EXPECT_EQ(named(0x10, 0x2A), "shift");
    EXPECT_EQ(named(0x10, 0x36), "shiftright");
    EXPECT_EQ(named(0x11, 0x1D), "ctrl");
    EXPECT_EQ(named(0x11, 0x11D), "ctrlright");
    EXPECT_EQ(named(0x12, 0x138), "altright");
}

TEST(NativeKeyWindows, KeysAreNamedByScanCodeElseByVirtualKey) {
    EXPECT_EQ(named('A', 0x1E), "a");
    EXPECT_EQ(named(0x7C, 0x64), "f13");
    EXPECT_EQ(named(0x14, 0x3A), "capslock");
    // The keypad's 0 and Insert share a scan code; the extended bit tells them apart.
    EXPECT_EQ(named(0x2D, 0x52), "num0");
    EXPECT_EQ(named(0x2D, 0x152), "insert");
    // No scan code: the virtual-key code alone.
    EXPECT_EQ(named(0x7C, 0), "f13");
    EXPECT_EQ(named(0, 0), "(none)");
    EXPECT_EQ(named(0xE8, 0), "(none)");
}

}  // namespace
