/*
 * Answers every code page conversion with nullopt, whatever the bytes given.
 */
#include "platform/code_page.h"

namespace platform {

std::optional<std::string> system_code_page_to_utf8(std::string_view) {
    return std::nullopt;
}

}  // namespace platform
