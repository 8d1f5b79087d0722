#pragma once

// Test doubles and helpers shared by the macro engine tests.

#include <ostream>
#include <string>

namespace macro_test {

// A text for a test's name: quoted, with control characters written as escapes.
inline std::string printable(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string executing(const std::string& text) {
    return " 🎮 Executing: " + text;
}
inline const std::string kComplete = " Command complete.";

}  // namespace macro_test
