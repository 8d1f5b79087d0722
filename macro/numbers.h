#pragma once

// Numbers in command text: the seconds of pauses, holds and delays, and repeat counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace macro {

// Reads digits with single underscores between them from `text` at `pos`, appending the digits
// (without the underscores) to `out` and moving `pos` past them. False when no digit was read.
bool read_digits(std::string_view text, std::size_t& pos, std::string& out);

// A decimal number: optional sign, digits with an optional fraction (or a fraction alone),
// optional exponent, underscores between digits, white space around; also inf, infinity and
// nan in any letter case. Values beyond the range of a double become infinite or zero. Nothing
// when the text is no such number.
std::optional<double> parse_decimal(std::string_view text);

// A whole number with optional sign, underscores between digits, white space around. Counts
// beyond the 64-bit range are held at its ends. Nothing when the text is no such number.
std::optional<std::int64_t> parse_count(std::string_view text);

}  // namespace macro
