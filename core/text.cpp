#include "core/text.h"

#include "core/utf8.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

namespace app {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at pos and its length; a byte that is not well-formed UTF-8 decodes as kInvalid
// with length 1, so no input is ever dropped.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    char32_t cp = 0;
    len = utf8_sequence(s, pos, &cp);
    if (len == 0) {
        len = 1;
        return kInvalid;
    }
    return cp;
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

bool is_space_at(std::string_view s, std::size_t pos, std::size_t* len) {
    std::size_t l = 1;
    char32_t cp = decode_at(s, pos, l);
    if (len)
        *len = l;
    return cp != kInvalid && is_unicode_space(cp);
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
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            ++pos;
            continue;
        }
        std::size_t len = 1;
        char32_t cp = decode_at(s, pos, len);
        if (cp == kInvalid || loc == static_cast<locale_t>(nullptr)) {
            out.append(s.substr(pos, len));
        } else {
            append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
        }
        pos += len;
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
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
