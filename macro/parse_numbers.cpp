/*
 * Turns digit runs, decimals and whole numbers from a command's text into values. Both number
 * parsers trim the text, take the sign themselves and let read_digits collect digits while one
 * position moves along. They accept the text only if that position ends at its end, so stray
 * characters give nothing rather than a partial number. Out-of-range values are not refused but
 * saturated.
 */
#include "macro/parse.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "core/text.h"

namespace macro {

// An underscore counts only with a digit on both sides: "1_000" yields "1000", while "1__0" and
// "1_" stop at the first underscore. The position then stays there, and the callers' end check
// refuses the text.
bool read_digits(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t start = pos;
    while (pos < text.size()) {
        char c = text[pos];
        if (c >= '0' && c <= '9') {
            out += c;
            ++pos;
        } else if (c == '_' && pos > start && pos + 1 < text.size() && text[pos - 1] != '_' &&
                   text[pos + 1] >= '0' && text[pos + 1] <= '9') {
            ++pos;
        } else {
            break;
        }
    }
    return pos > start;
}

std::optional<double> parse_decimal(std::string_view raw) {
    const std::string text = core::trim(raw);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const double sign = negative ? -1.0 : 1.0;
    const std::string word = core::to_lower(std::string_view(text).substr(pos));
    if (word == "inf" || word == "infinity")
        return sign * std::numeric_limits<double>::infinity();
    if (word == "nan")
        return std::numeric_limits<double>::quiet_NaN();

    std::string int_digits;
    std::string frac_digits;
    std::string exp_digits;
    bool has_int = read_digits(text, pos, int_digits);
    bool has_frac = false;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        has_frac = read_digits(text, pos, frac_digits);
    }
    if (!has_int && !has_frac)
        return std::nullopt;
    bool exp_negative = false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            exp_negative = text[pos] == '-';
            ++pos;
        }
        if (!read_digits(text, pos, exp_digits))
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    // Rebuilt without sign or underscores and with digits on both sides of the point, because
    // from_chars takes neither a leading "+" nor underscores: ".5" becomes "0.5" and "5." becomes
    // "5.0".
    std::string clean =
        (int_digits.empty() ? "0" : int_digits) + "." + (frac_digits.empty() ? "0" : frac_digits);
    if (!exp_digits.empty())
        clean += (exp_negative ? "e-" : "e") + exp_digits;
    double value = 0.0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the position of the first significant
        // digit: only magnitudes far above 1 or far below it are out of range.
        std::size_t first = int_digits.find_first_not_of('0');
        long long magnitude = 0;
        if (first != std::string::npos) {
            magnitude = static_cast<long long>(int_digits.size() - first);
        } else {
            std::size_t lead = frac_digits.find_first_not_of('0');
            magnitude = -static_cast<long long>(lead == std::string::npos ? 0 : lead);
        }
        // The cap keeps a very long exponent from overflowing the sum below. "1e400" gives 1 +
        // 400, so infinity; "0.001e-400" gives -2 - 400, so zero.
        long long exponent = 0;
        for (char c : exp_digits) {
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        bool overflow = magnitude + (exp_negative ? -exponent : exponent) > 0;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != clean.data() + clean.size()) {
        return std::nullopt;
    }
    return sign * value;
}

std::optional<std::int64_t> parse_count(std::string_view raw) {
    const std::string text = core::trim(raw);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::string digits;
    if (!read_digits(text, pos, digits) || pos != text.size())
        return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. At 922337203685477580 a
        // next digit 7 still fits exactly, while 8 saturates.
        if (value > (kMax - digit) / 10) {
            value = kMax;
            break;
        }
        value = value * 10 + digit;
    }
    // The magnitude is at most kMax, so negating it cannot overflow.
    return negative ? -value : value;
}

}  // namespace macro
