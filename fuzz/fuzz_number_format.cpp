// Number formatting for the settings file and the log. The input is a double: eight bytes taken
// as its bits, or else text read as a number. For every finite value, format_real gives text that
// reads back to the same double (sign of zero included), with exactly the significant digits of
// the shortest scientific form std::to_chars finds, laid out as plain decimal with at least one
// digit after the point for decimal exponents -4 to 15 and as d[.ddd]e±XX outside that range.
// format_one_decimal agrees with printf's "%.1f", which is correctly rounded from the binary value.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "core/number_format.h"
#include "fuzz/fuzz_check.h"

namespace {

// Significant digits (no leading or trailing zeros; "0" for zero) and the decimal exponent of
// the first of them, read from any form std::to_chars or format_real writes.
struct Decimal {
    std::string digits;
    int exponent = 0;
    bool operator==(const Decimal&) const = default;
};

Decimal decimal_of(std::string_view text) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    int exponent = 0;
    if (auto e = text.find('e'); e != std::string_view::npos) {
        std::string_view tail = text.substr(e + 1);
        if (tail.starts_with('+'))
            tail.remove_prefix(1);
        std::from_chars(tail.data(), tail.data() + tail.size(), exponent);
        text = text.substr(0, e);
    }
    std::size_t point = text.find('.');
    std::string all;
    for (char c : text) {
        if (c != '.')
            all += c;
    }
    const int int_len = static_cast<int>(point == std::string_view::npos ? text.size() : point);
    std::size_t first = all.find_first_not_of('0');
    if (first == std::string::npos)
        return {"0", 0};
    std::size_t last = all.find_last_not_of('0');
    return {all.substr(first, last - first + 1), exponent + int_len - 1 - static_cast<int>(first)};
}

bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The layout for the value's decimal exponent.
bool well_laid_out(std::string_view text, int exponent, bool zero) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    if (zero)
        return text == "0.0";
    if (exponent >= -4 && exponent < 16) {
        auto point = text.find('.');
        if (point == std::string_view::npos)
            return false;
        std::string_view whole = text.substr(0, point);
        std::string_view fraction = text.substr(point + 1);
        if (!all_digits(whole) || !all_digits(fraction))
            return false;
        if (whole.size() > 1 && whole[0] == '0')
            return false;  // no leading zeros
        if (fraction.size() > 1 && fraction.back() == '0')
            return false;  // no trailing zeros beyond the one digit after the point
        return true;
    }
    auto e = text.find('e');
    if (e == std::string_view::npos)
        return false;
    std::string_view mantissa = text.substr(0, e);
    std::string_view power = text.substr(e + 1);
    if (mantissa.empty() || mantissa[0] < '1' || mantissa[0] > '9')
        return false;
    if (mantissa.size() > 1) {
        if (mantissa.size() < 3 || mantissa[1] != '.' || !all_digits(mantissa.substr(2)) ||
            mantissa.back() == '0')
            return false;
    }
    if (power.empty() || (power[0] != '+' && power[0] != '-'))
        return false;
    power.remove_prefix(1);
    if (!all_digits(power) || power.size() < 2 || (power.size() > 2 && power[0] == '0'))
        return false;
    return true;
}

void check(double value) {
    const std::string text = core::format_real(value);
    char bits[32];
    std::snprintf(bits, sizeof bits, "%a", value);
    const std::string about = std::string("value ") + bits + " written " + fuzz::shown(text);

    if (std::isnan(value)) {
        if (text != "NaN")
            fuzz::broken("NaN is not written NaN", about);
        return;
    }
    if (std::isinf(value)) {
        if (text != (value < 0 ? "-Infinity" : "Infinity"))
            fuzz::broken("an infinity is not written Infinity or -Infinity", about);
    } else {
        double back = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        if (ec != std::errc() || end != text.data() + text.size())
            fuzz::broken("the text does not read back as a number", about);
        if (std::memcmp(&back, &value, sizeof back) != 0)
            fuzz::broken("the text reads back to another double", about);
        if (std::signbit(value) != text.starts_with('-'))
            fuzz::broken("the sign is lost or added", about);

        char shortest[64];
        // Scientific: the plain form of std::to_chars writes large integers with every digit.
        auto [s_end, s_ec] = std::to_chars(shortest, shortest + sizeof shortest, value,
                                           std::chars_format::scientific);
        if (s_ec != std::errc())
            fuzz::broken("std::to_chars failed", about);
        const Decimal expected = decimal_of(std::string_view(shortest, s_end));
        const Decimal written = decimal_of(text);
        if (!(written == expected)) {
            fuzz::broken("the digits are not the shortest form's",
                         about + " shortest " + fuzz::shown(std::string_view(shortest, s_end)));
        }
        if (!well_laid_out(text, expected.exponent, value == 0))
            fuzz::broken("the text is not laid out as the settings file wants", about);
    }

    char one[400];
    std::snprintf(one, sizeof one, "%.1f", value);
    if (core::format_one_decimal(value) != one) {
        fuzz::broken("one decimal disagrees with printf",
                     about + " one decimal " + fuzz::shown(core::format_one_decimal(value)) +
                         " printf " + one);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        check(value);
        return 0;
    }
    const char* first = reinterpret_cast<const char*>(data);
    double value = 0;
    auto [end, ec] = std::from_chars(first, first + size, value);
    if (ec == std::errc())
        check(value);
    return 0;
}
