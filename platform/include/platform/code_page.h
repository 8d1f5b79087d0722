#pragma once

// Text in the system's own code page, for files a user saved from an editor that does not write
// UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `bytes` decoded with the system's ANSI code page, as UTF-8. nullopt where the system has no
// such code page (Linux: its files are UTF-8) or the bytes are not valid in it.
std::optional<std::string> system_code_page_to_utf8(std::string_view bytes);

}  // namespace platform
