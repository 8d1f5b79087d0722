/*
 * Checks how number texts in macro commands are read, from tables of texts and expected results.
 * The digit reader works as a cursor: it moves a position over a run of digits and hands them back
 * without underscores. The decimal and count parsers take the whole text or give no value. Each
 * failed comparison in a table names its text.
 */
#include "macro/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

struct DigitsCase {
    std::string text;
    std::size_t start;
    bool read;
    std::string digits;
    std::size_t end;
};

// An underscore is skipped only between two digits: "1_2_3" gives "123" and ends at 5, while
// "1__2" stops at 1, before the first underscore. A read that finds no digit leaves the position
// where it was.
TEST(Numbers, ReadDigits) {
    const DigitsCase cases[] = {
        {"123", 0, true, "123", 3}, {"1_2_3", 0, true, "123", 5}, {"1__2", 0, true, "1", 1},
        {"_1", 0, false, "", 0},    {"1_", 0, true, "1", 1},      {"x12y", 1, true, "12", 3},
        {"", 0, false, "", 0},      {"1_.5", 0, true, "1", 1},    {"007", 0, true, "007", 3},
    };
    for (const DigitsCase& c : cases) {
        std::size_t pos = c.start;
        std::string out;
        EXPECT_EQ(macro::read_digits(c.text, pos, out), c.read) << c.text;
        EXPECT_EQ(out, c.digits) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

TEST(Numbers, ParseDecimal) {
    // A value out of range is still a number: "1e400" becomes infinity and "1e-400" becomes zero.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"0.05", 0.05},
        {"1e-1", 0.1},
        {"+.05", 0.05},
        {"5E-2", 0.05},
        {"0.", 0.0},
        {"00.010", 0.01},
        {"0_0.0_5", 0.05},
        {" \t2 ", 2.0},
        {"-1.5", -1.5},
        {"1e-400", 0.0},
        {"1e400", kInf},
        {"-inf", -kInf},
        {"Infinity", kInf},
        {".", std::nullopt},
        {"e1", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1__0", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1 0", std::nullopt},
        {"--1", std::nullopt},
        {"", std::nullopt},
        {"0.1s", std::nullopt},
        {"infinite", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macro::parse_decimal(c.text), c.value) << c.text;
    }
    // NaN differs from itself, so EXPECT_EQ in the table could not accept it.
    const std::optional<double> nan = macro::parse_decimal("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(Numbers, ParseCount) {
    // Counts too large for 64 bits are clamped to kMax or -kMax, so the lower end is one above the
    // type's minimum.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::string text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"2", 2},
        {"+2", 2},
        {" 3 ", 3},
        {"0_2", 2},
        {"1_0", 10},
        {"-1", -1},
        {"-0", 0},
        {"99999999999999999999", kMax},
        {"-99999999999999999999", -kMax},
        {"2.0", std::nullopt},
        {"2e0", std::nullopt},
        {"1__0", std::nullopt},
        {"", std::nullopt},
        {"0x2", std::nullopt},
        {"++1", std::nullopt},
        {"1 0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macro::parse_count(c.text), c.value) << c.text;
    }
}

}  // namespace
