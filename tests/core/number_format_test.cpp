#include "core/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FormatCase {
    double value;
    const char* text;
};

TEST(FormatReal, MatchesTheSettingsFileForm) {
    const FormatCase cases[] = {
        {1.0, "1.0"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-05, "1e-05"},
        {9.999e-05, "9.999e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {2.5e-07, "2.5e-07"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {12345678.9, "12345678.9"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1e+22, "1e+22"},
        {1.5e300, "1.5e+300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-1e-07, "-1e-07"},
        {5e-324, "5e-324"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::format_real(c.value), c.text) << "expected " << c.text;
    }
}

// Every finite double must read back as exactly the same value.
TEST(FormatReal, ReadsBackToTheSameDouble) {
    std::mt19937_64 rng(20240611);
    int checked = 0;
    while (checked < 20000) {
        double value = std::bit_cast<double>(rng());
        if (!std::isfinite(value))
            continue;
        std::string text = core::format_real(value);
        double back = 0.0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc()) << text;
        ASSERT_EQ(ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
        ++checked;
    }
}

TEST(FormatOneDecimal, RoundsTheBinaryValue) {
    const FormatCase cases[] = {
        {1.0, "1.0"},    {0.5, "0.5"},   {2.0, "2.0"},
        {0.0, "0.0"},    {0.25, "0.2"},  // exact tie: to even
        {0.75, "0.8"},                   // exact tie: to even
        {0.35, "0.3"},                   // just below .35 in binary
        {0.05, "0.1"},                   // just above .05 in binary
        {0.15, "0.1"},   {2.45, "2.5"},  {99.96, "100.0"},
        {-0.04, "-0.0"}, {-1.5, "-1.5"}, {1e30, "1000000000000000019884624838656.0"},
        {kNaN, "nan"},   {kInf, "inf"},  {-kInf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::format_one_decimal(c.value), c.text) << "expected " << c.text;
    }
}

}  // namespace
