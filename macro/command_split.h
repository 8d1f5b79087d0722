#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace macro {

// Cuts a command at every `separator` (non-empty, any length) that is not inside parentheses.
// Each piece is trimmed; the result always holds at least one piece.
std::vector<std::string> command_str_split(std::string_view command, std::string_view separator);

}  // namespace macro
