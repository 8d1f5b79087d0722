#pragma once

// What a fuzz target does when one of its rules breaks: it says which rule and shows the text
// involved, then aborts, so that libFuzzer keeps the input as a reproducer.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The text with every byte outside printable ASCII written as \xNN, for messages.
inline std::string shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out += '"';
    return out;
}

[[noreturn]] inline void broken(std::string_view rule, const std::string& detail = {}) {
    std::fprintf(stderr, "\n==== fuzz rule broken: %.*s\n", static_cast<int>(rule.size()),
                 rule.data());
    if (!detail.empty())
        std::fprintf(stderr, "%s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
