#pragma once

// The program's one UTF-8 decoder and encoder: the keyboard, the text helpers, the settings,
// profiles and terms files and the JSON toolkit all go through it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed UTF-8 sequence that starts at s[i] (its code point in *cp), or 0 when
// the bytes there do not form one (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp);

// Offset of the first byte that does not belong to a well-formed sequence, or npos.
std::size_t first_invalid_utf8(std::string_view s);
inline bool is_utf8(std::string_view s) {
    return first_invalid_utf8(s) == std::string_view::npos;
}

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// UTF-8 encoding of one code point.
std::string utf8_encode(char32_t ch);
// Code points of UTF-8 text; each byte that does not start a well-formed sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view text);

// A path as UTF-8 text (for messages and child processes), and back.
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
