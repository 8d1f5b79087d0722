#include "core/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace core {

std::string format_real(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";

    std::string out;
    if (std::signbit(value))
        out += '-';

    // Shortest round-trip digits in scientific form, e.g. "1.2345e+03" or "5e-324".
    char buf[64];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    if (ec != std::errc())
        return out + "0.0";  // cannot happen with a 64-byte buffer
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));

    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.')
            digits += c;
    }
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    if (exponent < -4 || exponent >= 16) {
        // Exponent form: d[.ddd]e±XX with at least two exponent digits.
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
        return out;
    }

    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }

    auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
    }
    return out;
}

std::string format_one_decimal(double value) {
    if (std::isnan(value))
        return "nan";
    // Fixed form with one decimal, correctly rounded from the binary value (exact ties to even).
    char buf[400];  // the largest double has 309 integer digits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return {};
    return std::string(buf, end);
}

}  // namespace core
