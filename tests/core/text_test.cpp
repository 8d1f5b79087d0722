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
    EXPECT_EQ(core::trim(GetParam().input), GetParam().expected);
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
    EXPECT_EQ(core::to_lower("Look BACK"), "look back");
    EXPECT_EQ(core::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
    EXPECT_EQ(core::to_lower("\xCE\xA9\xD0\x96"), "\xCF\x89\xD0\xB6");    // ΩЖ -> ωж
    EXPECT_EQ(core::to_lower("CTRL+\\,"), "ctrl+\\,");
    EXPECT_EQ(core::to_lower("\xF0\x9F\x98\x80 A"), "\xF0\x9F\x98\x80 a");  // emoji unchanged
    EXPECT_EQ(core::to_lower("A\xFF"), "a\xFF");                            // invalid byte kept
}

struct LowerCase {
    const char* name;
    const char* input;
    const char* expected;
};
void PrintTo(const LowerCase& c, std::ostream* os) {
    *os << c.name;
}

class FullLowerCase : public ::testing::TestWithParam<LowerCase> {};

// The mapping Python's str.lower applies: SpecialCasing's unconditional mappings and the
// Final_Sigma rule on top of the simple mappings.
TEST_P(FullLowerCase, LowersLikeStrLower) {
    EXPECT_EQ(core::to_lower(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullLowerCase,
    ::testing::Values(
        LowerCase{"Ascii", "Look BACK 42", "look back 42"},
        LowerCase{"Latin", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
        // İ -> i and COMBINING DOT ABOVE: two code points.
        LowerCase{"CapitalIWithDot", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        // ΟΔΟΣ -> οδος with the final sigma ς.
        LowerCase{"SigmaAtWordEnd", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                  "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        LowerCase{"SigmaBeforeSpace", "\xCE\x9F\xCE\xA3 A", "\xCE\xBF\xCF\x82 a"},
        // Inside a word, alone, and at the start of one: σ.
        LowerCase{"SigmaInsideWord", "\xCE\xA3\xCE\x91\xCE\xA3\xCE\x91",
                  "\xCF\x83\xCE\xB1\xCF\x83\xCE\xB1"},
        LowerCase{"SigmaAlone", "\xCE\xA3", "\xCF\x83"},
        LowerCase{"SigmaAfterSpace", "a \xCE\xA3", "a \xCF\x83"},
        // An apostrophe or full stop is looked through (case-ignorable) on both sides.
        LowerCase{"SigmaBeforeIgnorableThenLetter", "\xCE\x91\xCE\xA3'\xCE\x91",
                  "\xCE\xB1\xCF\x83'\xCE\xB1"},
        LowerCase{"SigmaAfterLetterAndIgnorable", "\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},
        // A digit is neither cased nor ignorable: no letter before the sigma.
        LowerCase{"SigmaAfterDigit", "1\xCE\xA3", "1\xCF\x83"},
        LowerCase{"CapitalSharpS", "\xE1\xBA\x9E", "\xC3\x9F"},         // ẞ -> ß
        LowerCase{"KelvinSign", "\xE2\x84\xAA", "k"},                   // K (U+212A) -> k
        LowerCase{"Cyrillic", "\xCE\xA9\xD0\x96", "\xCF\x89\xD0\xB6"},  // ΩЖ
        LowerCase{"Deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},   // U+10400 -> U+10428
        LowerCase{"LowerCaseStays", "\xC3\x9F\xC5\x89", "\xC3\x9F\xC5\x89"},
        LowerCase{"InvalidBytesKept", "A\xFF\xCE\xA3", "a\xFF\xCF\x83"}),
    [](const ::testing::TestParamInfo<LowerCase>& param_info) { return param_info.param.name; });

// UTF-8 stays as it is; on Linux other bytes have no code page to fall back on.
TEST(FileText, TakesUtf8AndRefusesOtherBytesWithoutACodePage) {
    EXPECT_EQ(core::file_text_as_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(core::file_text_as_utf8(""), "");
#ifndef _WIN32
    EXPECT_EQ(core::file_text_as_utf8("caf\xE9"), std::nullopt);
#endif
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
    EXPECT_EQ(core::replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(core::replace_all("a\\,b\\,", "\\,", "#"), "a#b#");
    EXPECT_EQ(core::replace_all("abc", "x", "y"), "abc");
    EXPECT_EQ(core::replace_all("", "x", "y"), "");
}

}  // namespace
