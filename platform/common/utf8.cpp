/*
 * Converts between UTF-8 bytes and code points, and between UTF-8 strings and file paths.
 * utf8_sequence does the validation for both the decoder and first_invalid_utf8, which differ in
 * their answer to a bad byte: one substitutes a character and goes on, the other stops and reports
 * the position.
 */
#include "platform/utf8.h"

namespace platform {

std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = byte(i);
    if (c0 < 0x80) {
        *cp = c0;
        return 1;
    }
    std::size_t n = 0;
    char32_t v = 0;
    // Range allowed for the second byte. The lead bytes E0 and F0 raise the lower bound to shut
    // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to stop
    // at U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c0 < 0xC2) {
        return 0;
    } else if (c0 < 0xE0) {
        n = 2;
        v = c0 & 0x1Fu;
    } else if (c0 < 0xF0) {
        n = 3;
        v = c0 & 0x0Fu;
        if (c0 == 0xE0)
            lo = 0xA0;
        if (c0 == 0xED)
            hi = 0x9F;
    } else if (c0 < 0xF5) {
        n = 4;
        v = c0 & 0x07u;
        if (c0 == 0xF0)
            lo = 0x90;
        if (c0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char c = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80;
        unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with v = 2, then gives 0x82, then
        // 0x20AC.
        v = (v << 6) | (c & 0x3Fu);
    }
    *cp = v;
    return n;
}

std::size_t first_invalid_utf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence(s, i, &cp);
        if (len == 0)
            return i;
        i += len;
    }
    return std::string_view::npos;
}

// Does not check cp: the caller must pass a code point up to U+10FFFF that is not a surrogate.
// U+00E9, for example, becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_encode(char32_t ch) {
    std::string out;
    append_utf8(out, ch);
    return out;
}

std::u32string utf8_decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(text, i, &cp);
        // Skipping a single byte lets decoding pick up at the next valid character. A text ending
        // in the cut-off sequence E2 82 therefore yields two replacement characters.
        if (len == 0) {
            out.push_back(kReplacementCharacter);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t string makes the path constructor read the bytes as UTF-8 rather than in the
    // system's narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace platform
