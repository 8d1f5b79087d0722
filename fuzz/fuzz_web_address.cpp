// The check of addresses offered by the update service. Whatever it accepts goes to the system's
// opener, so an accepted address must be http or https with a non-empty host and must hold no
// white space and no control character: C0, DEL, nor C1 (U+0080 to U+009F) written in UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "terms_updates/web_address.h"

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view s) {
    std::string out;
    for (char c : s)
        out += lower(c);
    return out;
}

// Offset of the first control character or ASCII space, or npos.
std::size_t first_forbidden(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto byte = static_cast<unsigned char>(s[i]);
        if (byte <= 0x20 || byte == 0x7F)
            return i;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return i;
        }
    }
    return std::string_view::npos;
}

// The host of "scheme://[user@]host[:port][/...]": after the last "@" of the authority, up to
// the port's ":" (an IPv6 literal in brackets keeps its colons).
std::string_view host_of(std::string_view after_slashes) {
    std::string_view authority = after_slashes.substr(0, after_slashes.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        return authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    const bool accepted = terms_updates::is_web_address(address);

    // The scheme is compared without regard to case: changing its case never changes the verdict.
    if (auto colon = address.find(':'); colon != std::string_view::npos) {
        std::string other = lower_ascii(address.substr(0, colon));
        for (std::size_t i = 0; i < other.size(); i += 2) {
            if (other[i] >= 'a' && other[i] <= 'z')
                other[i] = static_cast<char>(other[i] - 'a' + 'A');
        }
        other += address.substr(colon);
        if (terms_updates::is_web_address(other) != accepted) {
            fuzz::broken("the case of the scheme changes the verdict",
                         "address " + fuzz::shown(address) + " vs " + fuzz::shown(other));
        }
    }

    if (!accepted)
        return 0;

    const std::string head = lower_ascii(address.substr(0, 8));
    std::string_view rest;
    if (head.starts_with("http://")) {
        rest = address.substr(7);
    } else if (head.starts_with("https://")) {
        rest = address.substr(8);
    } else {
        fuzz::broken("accepted an address that is not http:// or https://", fuzz::shown(address));
    }
    if (host_of(rest).empty())
        fuzz::broken("accepted an address without a host", fuzz::shown(address));
    if (auto bad = first_forbidden(address); bad != std::string_view::npos) {
        fuzz::broken("accepted an address holding white space or a control character",
                     fuzz::shown(address) + " at byte " + std::to_string(bad));
    }
    return 0;
}
