/*
 * Trims, lower-cases, decodes and replaces text held as UTF-8 bytes. Trimming and lower-casing
 * step through the input with decode_at, which turns a malformed byte into a one-byte step, so
 * their loops always advance and such bytes survive. Lower-casing finds its mappings by binary
 * search in constant tables and looks at the neighbouring characters only for a capital sigma.
 * Nothing here keeps state between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/code_page.h"
#include "platform/utf8.h"

namespace core {

namespace {

// Lies above U+10FFFF, so it can't be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at pos and its length; a byte that is not well-formed UTF-8 decodes as kInvalid
// with length 1, so no input is ever dropped.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    char32_t cp = 0;
    len = platform::utf8_sequence(s, pos, &cp);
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

struct LowerMapping {
    char32_t from;
    char32_t first;
    char32_t second;  // 0 when the lower-case form is one code point
};

// Both ends are inclusive. Tables of these must be sorted and free of overlaps, because in_ranges
// tests a single candidate.
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "core/lowercase_table.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
    // Finds the first range starting after cp, so only the one before it can hold cp. With ranges
    // 10-20 and 30-40, 25 lands on the second, and the test against 20 fails.
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

const LowerMapping* lower_mapping(char32_t cp) {
    auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), cp,
                               [](const LowerMapping& m, char32_t c) { return m.from < c; });
    // The search stops at the first entry not below cp, which may belong to a later character,
    // hence the equality test.
    return it != std::end(kLowerMappings) && it->from == cp ? &*it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// The code point that ends just before byte `end`, and where it starts; kInvalid for a byte that
// is not part of well-formed UTF-8.
char32_t decode_before(std::string_view s, std::size_t end, std::size_t& start) {
    // Needs end > 0. This start stands when no sequence fits, so the caller still moves back one
    // byte.
    start = end - 1;
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        std::size_t len = 0;
        char32_t cp = decode_at(s, end - back, len);
        // The sequence must stop exactly at `end`. For a two-byte letter, one byte back is a
        // continuation byte and fails; two back decodes with length 2 and matches.
        if (cp != kInvalid && len == back) {
            start = end - back;
            return cp;
        }
    }
    return kInvalid;
}

// A capital sigma at [pos, pos + len) is final when a cased letter stands before it and none
// after it, looking through case-ignorable characters (marks, apostrophes, full stops) both ways.
bool is_final_sigma(std::string_view s, std::size_t pos, std::size_t len) {
    bool cased_before = false;
    for (std::size_t end = pos; end > 0;) {
        std::size_t start = 0;
        const char32_t cp = decode_before(s, end, start);
        // The first character that isn't case-ignorable decides; a malformed byte counts as
        // uncased.
        if (cp == kInvalid || !in_ranges(kCaseIgnorable, cp)) {
            cased_before = cp != kInvalid && in_ranges(kCased, cp);
            break;
        }
        end = start;
    }
    if (!cased_before)
        return false;
    for (std::size_t at = pos + len; at < s.size();) {
        std::size_t l = 1;
        const char32_t cp = decode_at(s, at, l);
        if (cp == kInvalid || !in_ranges(kCaseIgnorable, cp))
            return cp == kInvalid || !in_ranges(kCased, cp);
        at += l;
    }
    return true;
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
    // Stays 0 when all is white space, giving an empty result. For "a b " it goes to 1, then 3,
    // and the last space is cut.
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
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            ++pos;
            continue;
        }
        std::size_t len = 1;
        const char32_t cp = decode_at(s, pos, len);
        // Tested before the table, since the result depends on the neighbours. They are read from
        // the input, not from the partly lowered output.
        if (cp == kCapitalSigma) {
            platform::append_utf8(out, is_final_sigma(s, pos, len) ? 0x3C2 : 0x3C3);
        } else if (const LowerMapping* m = cp == kInvalid ? nullptr : lower_mapping(cp)) {
            platform::append_utf8(out, m->first);
            if (m->second != 0)
                platform::append_utf8(out, m->second);
        } else {
            out.append(s.substr(pos, len));
        }
        pos += len;
    }
    return out;
}

std::optional<std::string> file_text_as_utf8(std::string_view bytes) {
    // UTF-8 is tried first, so bytes that would also be valid in the code page are read as UTF-8.
    if (platform::is_utf8(bytes))
        return std::string(bytes);
    return platform::system_code_page_to_utf8(bytes);
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // An empty `from` would match at `pos` again and again, and the loop below would never end.
    if (from.empty())
        return std::string(s);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // Inserted text is not searched again: replacing "aa" with "b" in "aaa" gives "ba".
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::string errno_text(int err) {
    // The generic category is the one for errno values; on Windows the system category reads
    // numbers as Windows error codes.
    return std::generic_category().message(err);
}

}  // namespace core
