#include <gtest/gtest.h>

#include <ostream>

#include "core/text.h"

namespace {

struct TrimCase {
    const char* input;
    const char* expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << '"' << c.input << '"';
}

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesOuterWhiteSpaceOnly) {
    EXPECT_EQ(app::trim(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{"  a b  ", "a b"}, TrimCase{"\t\r\n a\n", "a"}, TrimCase{"", ""},
                      TrimCase{" \t ", ""},
                      // No-break space, em space and ideographic space count as white space.
                      TrimCase{"\xC2\xA0go\xE2\x80\x83", "go"},
                      TrimCase{"\xE3\x80\x80x\xE3\x80\x80", "x"},
                      // Letters outside ASCII are kept whole, also at the edges.
                      TrimCase{" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
                      // A byte that is not UTF-8 is not white space and survives.
                      TrimCase{" \xFF ", "\xFF"}));

TEST(ToLower, LowersAsciiAndOtherScripts) {
    EXPECT_EQ(app::to_lower("Look BACK"), "look back");
    EXPECT_EQ(app::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
    EXPECT_EQ(app::to_lower("\xCE\xA9\xD0\x96"), "\xCF\x89\xD0\xB6");    // ΩЖ -> ωж
    EXPECT_EQ(app::to_lower("CTRL+\\,"), "ctrl+\\,");
    EXPECT_EQ(app::to_lower("\xF0\x9F\x98\x80 A"), "\xF0\x9F\x98\x80 a");  // emoji unchanged
    EXPECT_EQ(app::to_lower("A\xFF"), "a\xFF");                            // invalid byte kept
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
    EXPECT_EQ(app::replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(app::replace_all("a\\,b\\,", "\\,", "#"), "a#b#");
    EXPECT_EQ(app::replace_all("abc", "x", "y"), "abc");
    EXPECT_EQ(app::replace_all("", "x", "y"), "");
}

}  // namespace
