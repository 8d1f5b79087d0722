#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed UTF-8 sequence that starts at s[i] (its code point in *cp), or 0 when
// the bytes there do not form one (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace app
