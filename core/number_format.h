#pragma once

#include <string>

namespace core {

// The shortest decimal text that reads back as the same double, in the form the settings file
// and the log use: plain decimal with at least one digit after the point for magnitudes from
// 1e-4 up to 1e16 (1.0, 0.25, 1234567890123456.0), exponent form outside it (1e-05, 1e+16,
// 1.5e+300). NaN and infinities are written as NaN, Infinity and -Infinity.
std::string format_real(double value);

// The value rounded to one decimal, as in "1.0" or "0.5", correctly rounded from the binary value
// (an exact tie such as 0.25 goes to even: "0.2"). NaN and infinities read nan, inf and -inf.
std::string format_one_decimal(double value);

}  // namespace core
