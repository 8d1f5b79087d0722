#include "terms_updates/web_address.h"

#include <string>

#include "core/text.h"
#include "platform/utf8.h"

namespace terms_updates {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_web_address(std::string_view address) {
    // Control characters are C0, DEL and C1 (U+0080 to U+009F); bytes that are not UTF-8 say
    // nothing safe about what the opener will make of them.
    for (std::size_t i = 0; i < address.size();) {
        char32_t cp = 0;
        std::size_t len = platform::utf8_sequence(address, i, &cp);
        if (len == 0 || cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || core::is_space_at(address, i))
            return false;
        i += len;
    }
    // scheme ":" "//" authority [path]
    auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = address[i];
        bool ok = is_alpha(c) || (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
        scheme += lower(c);
    }
    if (scheme != "http" && scheme != "https")
        return false;
    std::string_view rest = address.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 literal: [..] and an optional :port after it.
        auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
        }
    } else {
        auto port_colon = authority.find(':');
        host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos)
            port = authority.substr(port_colon + 1);
    }
    if (host.empty())
        return false;
    for (char c : port) {
        if (!is_digit(c))
            return false;
    }
    return true;
}

}  // namespace terms_updates
