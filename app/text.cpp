/*
 * Trims, lowercases and replaces in UTF-8 text that need not be well formed. Trimming and
 * lowercasing step through the string by the length decode_at reports, so a multi-byte character
 * is not cut, and a byte that does not decode is kept as it is. Lowercasing also uses one locale,
 * shared by its calls. Replacement compares plain bytes and decodes nothing.
 */
#include "app/text.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

namespace app {

namespace {

// Decodes one UTF-8 sequence at pos; returns the code point and its length. Bytes that are not
// valid UTF-8 decode as themselves with length 1, so no input is ever dropped.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    // The bounds test comes first, so a sequence cut off by the end of the string falls through to
    // the raw-byte case instead of reading past it.
    auto cont = [&](std::size_t i) {
        return pos + i < s.size() && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i]) & 0x3F);
    };
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && cont(1)) {
        len = 2;
        // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        return (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) |
               byte(3);
    }
    len = 1;
    return 0xFFFFFFFF;  // not valid: kept as a raw byte
}

void encode(char32_t cp, std::string& out) {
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

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Built on the first call and kept until the process ends. It stays null when neither locale
// exists, and to_lower then copies non-ASCII characters unchanged.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr)) {
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        }
        return l;
    }();
    return loc;
}

}  // namespace

// pos must be below s.size(), since decode_at reads that byte unchecked. len may be null;
// otherwise it gets the step to the next character, even when this one is no space.
bool is_space_at(std::string_view s, std::size_t pos, std::size_t* len) {
    std::size_t l = 1;
    char32_t cp = decode_at(s, pos, l);
    if (len)
        *len = l;
    return cp != 0xFFFFFFFF && is_unicode_space(cp);
}

std::string trim_left(std::string_view s) {
    std::size_t pos = 0;
    std::size_t len = 0;
    while (pos < s.size() && is_space_at(s, pos, &len))
        pos += len;
    return std::string(s.substr(pos));
}

std::string trim_right(std::string_view s) {
    // Walk forward, remembering where the last non-space character ended.
    std::size_t pos = 0;
    // Stays 0 when there are only spaces, which gives an empty result. For "a" followed by C2 A0
    // it ends at 1, although the string has 3 bytes.
    std::size_t end = 0;
    std::size_t len = 0;
    while (pos < s.size()) {
        bool space = is_space_at(s, pos, &len);
        pos += len;
        if (!space)
            end = pos;
    }
    return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
    return trim_right(trim_left(s));
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = utf8_locale();
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto c = static_cast<unsigned char>(s[pos]);
        // ASCII is converted by hand, so it works without the locale.
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            ++pos;
            continue;
        }
        std::size_t len = 1;
        char32_t cp = decode_at(s, pos, len);
        // towlower_l must get neither the raw-byte marker nor a null locale; in both cases the
        // source bytes are copied.
        if (cp == 0xFFFFFFFF || loc == static_cast<locale_t>(nullptr)) {
            out.append(s.substr(pos, len));
        } else {
            encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)), out);
        }
        pos += len;
    }
    return out;
}

// Matches are taken left to right without overlap, and inserted text is not searched again: "aaa"
// with "aa" replaced by "b" gives "ba".
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // An empty pattern would match without moving pos, so the loop would never end.
    if (from.empty())
        return std::string(s);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace app
