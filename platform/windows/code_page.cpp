/*
 * Converts text in the system's ANSI code page to UTF-8 by way of UTF-16, giving nullopt for bytes
 * that the code page cannot decode.
 */
#include "platform/code_page.h"

#include "win_text.h"

#include <climits>

namespace platform {

std::optional<std::string> system_code_page_to_utf8(std::string_view bytes) {
    // MultiByteToWideChar fails on a length of zero, so without this an empty text would count as
    // undecodable.
    if (bytes.empty())
        return std::string();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    const int wide_size =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide_size <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                            wide_size) != wide_size) {
        return std::nullopt;
    }
    return win::to_utf8(wide);
}

}  // namespace platform
