#pragma once

#include <string>
#include <string_view>

namespace app {

// White space as the program's text rules count it: ASCII space, tab, line breaks, vertical tab
// and form feed, plus the Unicode spaces that a user's editor may leave in a file.
bool is_space_at(std::string_view s, std::size_t pos, std::size_t* len = nullptr);

// Removes leading and trailing white space.
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);

// Lower-cases letters with the Unicode simple case mapping (ASCII directly, the rest through
// the C.UTF-8 locale). Bytes that are not valid UTF-8 pass unchanged.
std::string to_lower(std::string_view s);

// Replaces every occurrence of `from` (non-empty) with `to`, left to right, without overlap.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace app
