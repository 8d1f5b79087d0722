#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// White space as the program's text rules count it: ASCII space, tab, line breaks, vertical tab
// and form feed, plus the Unicode spaces that a user's editor may leave in a file.
bool is_space_at(std::string_view s, std::size_t pos, std::size_t* len = nullptr);

// Removes leading and trailing white space.
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);

// Lower-cases with the full Unicode mapping, as Python's str.lower does (the rule of the INI
// dialect's keys): one letter may become two code points ("İ" -> "i" U+0307), and a capital
// sigma at the end of a word becomes the final form "ς". Bytes that are not valid UTF-8 pass
// unchanged.
std::string to_lower(std::string_view s);

// The text of a file the user edits in the system's encoding (profiles, settings): UTF-8 as it
// is; other bytes decoded with the system's code page where the system has one (Windows).
// nullopt when the bytes are neither.
std::optional<std::string> file_text_as_utf8(std::string_view bytes);

// Replaces every occurrence of `from` (non-empty) with `to`, left to right, without overlap.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace core
