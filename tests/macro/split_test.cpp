#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macro/parse.h"
#include "tests/macro/macro_test_support.h"

namespace {

using macro::command_str_split;
using Pieces = std::vector<std::string>;

// U+E000, the character the splitter uses internally as its mark.
const std::string kPrivateMark = "\xEE\x80\x80";

struct SplitCase {
    std::string command;
    std::string separator;
    Pieces pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << macro_test::printable(c.command) << " at " << macro_test::printable(c.separator);
}

class CommandSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandSplit, CutsAtTopLevelSeparatorsOnly) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(command_str_split(c.command, c.separator), c.pieces)
        << "command: " << c.command << " separator: " << c.separator;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandSplit,
    ::testing::Values(
        SplitCase{"a, b ,c", ",", {"a", "b", "c"}},
        SplitCase{"a, repeat:2:0.1:0:(b, c), d", ",", {"a", "repeat:2:0.1:0:(b, c)", "d"}},
        SplitCase{"w<||>hold:1:d", "<||>", {"w", "hold:1:d"}},
        SplitCase{"repeat:3:0.5:1:(a:b)", ":", {"repeat", "3", "0.5", "1", "(a:b)"}},
        SplitCase{"a,,b", ",", {"a", "", "b"}}, SplitCase{"", ",", {""}},
        SplitCase{"(a,b", ",", {"(a,b"}}, SplitCase{")a,(b", ",", {")a", "(b"}},
        // Unmatched ")" leaves the depth at 0, so the next separator still cuts.
        SplitCase{"a),b", ",", {"a)", "b"}}, SplitCase{"a,", ",", {"a", ""}},
        SplitCase{" , ", ",", {"", ""}}, SplitCase{"\t a \n", ",", {"a"}},
        // Nested groups keep every separator inside them, whatever the depth.
        SplitCase{"x:(y:(z,w))", ",", {"x:(y:(z,w))"}},
        SplitCase{"x:(y:(z,w)),v", ",", {"x:(y:(z,w))", "v"}},
        SplitCase{"x:(y:(z,w))", ":", {"x", "(y:(z,w))"}},
        SplitCase{"(a<||>b)<||>c", "<||>", {"(a<||>b)", "c"}},
        // Only "(" and ")" group; brackets and quotes do not.
        SplitCase{"[a,b]", ",", {"[a", "b]"}}, SplitCase{"\"a,b\"", ",", {"\"a", "b\""}},
        // Separators of several characters are matched left to right without overlap.
        SplitCase{"a<||><||>b", "<||>", {"a", "", "b"}}, SplitCase{"a::b", "::", {"a", "b"}},
        SplitCase{"a:::b", "::", {"a", ":b"}},
        // The separator's own characters are plain text when they do not form the separator.
        SplitCase{"a<|b", "<||>", {"a<|b"}},
        // The private-use mark in the text cuts like the separator and comes back as it.
        SplitCase{"a" + kPrivateMark + "b", ",", {"a", "b"}},
        SplitCase{"(a" + kPrivateMark + "b)", ",", {"(a,b)"}},
        SplitCase{"(a" + kPrivateMark + "b)", "<||>", {"(a<||>b)"}}));

}  // namespace
