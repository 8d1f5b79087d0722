// The INI dialect: sections, entries, comments, continuation lines, DEFAULT, "%" expansion, and
// the messages that name the line of an unreadable file.

#include "ini/ini.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using core::KeywordMap;
using core::ProfileSet;
using ini::IniError;
using ini::IniSection;

// Every section of the text, resolved, in file order.
ProfileSet resolve_all(const std::string& text) {
    // Both steps can throw IniError: parsing for faults in the layout, resolving for faults in "%"
    // references.
    ini::IniDocument doc = ini::parse_ini(text);
    ProfileSet out;
    // The DEFAULT section is not among doc.sections; its entries show up only inside the sections
    // that borrow them. A text with DEFAULT alone therefore gives an empty set, and faults in its
    // references stay unnoticed here.
    for (const auto& section : doc.sections) {
        out.set(section.name, ini::resolved_section(doc, section));
    }
    return out;
}

// The message of the IniError that reading and resolving the text throws, or "" when none.
std::string error_of(const std::string& text) {
    // Only IniError is turned into text. Any other exception leaves the function and fails the
    // test that called it.
    try {
        resolve_all(text);
    } catch (const IniError& e) {
        return e.what();
    }
    return "";
}

// A chain x0 -> x1 -> ... -> x<links> of references, the last one holding "end".
std::string reference_chain(int links) {
    std::string text = "[S]\n";
    for (int i = 0; i < links; ++i) {
        text += "x" + std::to_string(i) + " = %(x" + std::to_string(i + 1) + ")s\n";
    }
    return text + "x" + std::to_string(links) + " = end\n";
}

// `levels` levels of entries x0 .. x<levels - 1>, each naming the next level `fan_out` times;
// the last names the entry "leaf" that holds `leaf`. x0 expands to leaf repeated
// fan_out^levels times.
std::string fanned_references(int levels, int fan_out, const std::string& leaf) {
    // With levels = 2, fan_out = 3 and leaf "ab", x1 names "leaf" three times and x0 names x1
    // three times, so x0 expands to 9 copies, 18 bytes. The text grows with levels times fan_out,
    // the expanded value with fan_out to the power of levels.
    std::string text = "[S]\n";
    for (int i = 0; i < levels; ++i) {
        // The last level points at "leaf" instead of a further x entry, so the chain ends and the
        // nesting depth equals `levels`.
        const std::string next = i + 1 < levels ? "x" + std::to_string(i + 1) : "leaf";
        text += "x" + std::to_string(i) + " = ";
        for (int k = 0; k < fan_out; ++k)
            text += "%(" + next + ")s";
        text += "\n";
    }
    // The text starts with the four bytes "[S]\n"; a caller that wants the same entries under
    // another header cuts those off with substr(4).
    return text + "leaf = " + leaf + "\n";
}

struct ParseCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits or underscores.
    const char* name;
    std::string text;
    // Holds values after "%" expansion, with the DEFAULT entries already merged into each section.
    ProfileSet expected;
};
// Prints the name alone, so a failure report is not flooded with the whole INI text.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class IniParse : public testing::TestWithParam<ParseCase> {};

// A line continues a value when it is indented deeper than the line holding the key, not deeper
// than the line before it. In "  a = 1", "\tb = 2", "   c" the tab counts as one character, so b
// at 1 is not deeper than a at 2 and starts a new entry, while c at 3 is deeper than b and joins
// it as "2\nc". Blank lines inside a value are kept, those after its last line are dropped, and a
// header ends the value however deep the next line is.
TEST_P(IniParse, ResolvesSections) {
    EXPECT_EQ(resolve_all(GetParam().text), GetParam().expected);
}

// In the expansion cases "%%" is consumed first, so "100%%(mod)s" becomes "100%(mod)s" and not a
// reference. A borrowed DEFAULT value is expanded with the names of the section that borrows it:
// greet reads "hello Ann" in S, which sets its own name, and "hello nobody" in T. An entry that
// overrides a DEFAULT one takes over its place, which is why y comes before own in S.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniParse,
    testing::Values(
        ParseCase{"SectionNamesKeepSpacesInnerBracketsAndCase",
                  "  [x]y] trailing text\nb = 2\n[ General ]\na = 1\n[]]\nc = 3\n[general]\n"
                  "d = 4\n[General]\ne = 5\n",
                  {{"x]y", {{"b", "2"}}},
                   {" General ", {{"a", "1"}}},
                   {"]", {{"c", "3"}}},
                   {"general", {{"d", "4"}}},
                   {"General", {{"e", "5"}}}}},
        ParseCase{"FirstEqualsOrColonSeparates",
                  "[S]\na: b = c\nd = e:f\nurl=http://h:80/\n[]=x\n[abc = 1\n",
                  {{"S",
                    {{"a", "b = c"},
                     {"d", "e:f"},
                     {"url", "http://h:80/"},
                     {"[]", "x"},
                     {"[abc", "1"}}}}},
        ParseCase{"KeysTrimmedAndLowerCasedValuesTrimmed",
                  // U+00A0 and U+3000 are white space too.
                  "[S]\n\tSAVE IT\t:\tctrl+s \nLook Back \xE3\x80\x80 =\xC2\xA0"
                  "c\xC2\xA0\xE3\x80\x80\n"
                  "\xC3\x84RGER = Ctrl+A \xF0\x9F\x98\x80\n",
                  {{"S",
                    {{"save it", "ctrl+s"},
                     {"look back", "c"},
                     {"\xC3\xA4rger", "Ctrl+A \xF0\x9F\x98\x80"}}}}},
        ParseCase{"KeysLowerCasedWithTheFullMapping",
                  // "İ" becomes "i" and U+0307; a capital sigma that ends a word the final "ς".
                  "[S]\n\xC4\xB0STANBUL = 1\n\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 = 2\n"
                  "\xCE\xA3\xCE\x91 = 3\n",
                  {{"S",
                    {{"i\xCC\x87stanbul", "1"},
                     {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "2"},
                     {"\xCF\x83\xCE\xB1", "3"}}}}},
        ParseCase{"CommentsAreWholeLinesOnly",
                  "# before any section\n; also\n[S]\n   # indented comment\n"
                  "a = b # not a comment\nc = d ; neither\n",
                  {{"S", {{"a", "b # not a comment"}, {"c", "d ; neither"}}}}},
        ParseCase{"DeeperLinesContinueTheValue",
                  "[S]\ncombo = a,\n  b,\n\n    c\n\n\nnext = 1\n\n",
                  {{"S", {{"combo", "a,\nb,\n\nc"}, {"next", "1"}}}}},
        ParseCase{"CommentLinesBetweenValueLinesAreSkipped",
                  "[S]\ncombo = a\n# at column zero\n  b\n    ; indented\n  c\n",
                  {{"S", {{"combo", "a\nb\nc"}}}}},
        ParseCase{"TabCountsAsOneCharacter",
                  "[S]\n  a = 1\n\tb = 2\n   c\n",
                  {{"S", {{"a", "1"}, {"b", "2\nc"}}}}},
        ParseCase{"IndentationCountsCharactersNotBytes",
                  // Two U+3000 and a space are three characters (seven bytes): not deeper than 4.
                  "[S]\n    a = 1\n\xE3\x80\x80\xE3\x80\x80 b = 2\n",
                  {{"S", {{"a", "1"}, {"b", "2"}}}}},
        ParseCase{"FirstEntryAfterHeaderIsNeverAContinuation",
                  "[S]\na = 1\n[T]\n        b = 2\n        c = 3\n            more\n",
                  {{"S", {{"a", "1"}}}, {"T", {{"b", "2"}, {"c", "3\nmore"}}}}},
        ParseCase{"DeeperHeaderOrEntryLineIsPartOfTheValue",
                  "[S]\na = 1\n  [T]\n  x = y\n",
                  {{"S", {{"a", "1\n[T]\nx = y"}}}}},
        ParseCase{"EmptyKeyLineValueStaysAsFirstLine",
                  "[S]\na =\n  x\n  y\nb =\n\n\n",
                  {{"S", {{"a", "\nx\ny"}, {"b", ""}}}}},
        ParseCase{"AllLineEndsEndALine",
                  "[S]\r\na = 1\r\n  2\rb = 3\n[T]\rc = 4",
                  {{"S", {{"a", "1\n2"}, {"b", "3"}}}, {"T", {{"c", "4"}}}}},
        ParseCase{"DefaultIsPooledAndLentToEverySectionWhichWins",
                  "[DEFAULT]\nx = d1\ny = d2\n[S]\nown = 1\ny = s\n[DEFAULT]\nz = d3\n[T]\n",
                  {{"S", {{"x", "d1"}, {"y", "s"}, {"z", "d3"}, {"own", "1"}}},
                   {"T", {{"x", "d1"}, {"y", "d2"}, {"z", "d3"}}}}},
        ParseCase{"PercentFormsExpandPerSection",
                  "[DEFAULT]\nmod = ctrl+shift\ngreet = hello %(name)s\nname = nobody\n"
                  "[S]\nname = Ann\nvolume = type:50%%\nliteral = 100%%(mod)s\n"
                  "key = %(MOD)s+%(Tail)s\ntail = f%(n)s\nn = 1\n[T]\n",
                  {{"S",
                    {{"mod", "ctrl+shift"},
                     {"greet", "hello Ann"},
                     {"name", "Ann"},
                     {"volume", "type:50%"},
                     {"literal", "100%(mod)s"},
                     {"key", "ctrl+shift+f1"},
                     {"tail", "f1"},
                     {"n", "1"}}},
                   {"T", {{"mod", "ctrl+shift"}, {"greet", "hello nobody"}, {"name", "nobody"}}}}},
        ParseCase{"TenNestedReferencesExpand",
                  reference_chain(10),
                  {{"S",
                    {{"x0", "end"},
                     {"x1", "end"},
                     {"x2", "end"},
                     {"x3", "end"},
                     {"x4", "end"},
                     {"x5", "end"},
                     {"x6", "end"},
                     {"x7", "end"},
                     {"x8", "end"},
                     {"x9", "end"},
                     {"x10", "end"}}}}}),
    [](const testing::TestParamInfo<ParseCase>& param_info) { return param_info.param.name; });

struct ErrorCase {
    const char* name;
    std::string text;
    // The complete text of IniError::what(), so a change of wording in the parser has to be made
    // here as well.
    std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Shared by two instantiations, one for layout faults and one for expansion faults; their
// prefixes, Parse and Expansion, keep the test names apart.
class IniUnreadable : public testing::TestWithParam<ErrorCase> {};

// Because error_of returns "" when nothing is thrown, input that is wrongly accepted fails here
// too, as an empty message.
TEST_P(IniUnreadable, NamesLineAndFault) {
    EXPECT_EQ(error_of(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Parse, IniUnreadable,
    testing::Values(
        ErrorCase{"EntryWithoutSeparator", "[S]\na = 1\njump\n",
                  "line 3: \"jump\" is not an entry: it has no \"=\" or \":\" between keyword "
                  "and command"},
        ErrorCase{"EmptyBrackets", "[S]\n  []  \n",
                  "line 2: \"[]\" is not a section header: the name between \"[\" and \"]\" is "
                  "empty"},
        ErrorCase{"EmptyBracketsFirst", "[]\n[S]\n",
                  "line 1: \"[]\" is not a section header: the name between \"[\" and \"]\" is "
                  "empty"},
        ErrorCase{"UnclosedHeader", "[S]\n[Racing\n",
                  "line 2: \"[Racing\" is not a section header: the closing \"]\" is missing"},
        ErrorCase{"EmptyKeyEquals", "[S]\n  = space\n",
                  "line 2: entry \"= space\" has no keyword before the \"=\""},
        ErrorCase{"EmptyKeyColon", "[S]\na = 1\n: x\n",
                  "line 3: entry \": x\" has no keyword before the \":\""},
        ErrorCase{"EntryBeforeFirstSection", "# comment\n\njump = space\n[S]\n",
                  "line 3: \"jump = space\" stands before the first section; put a section "
                  "header such as [General] above it"},
        ErrorCase{"DuplicateSection", "[Racing]\na = 1\n\n[Editor]\n[Racing]\n",
                  "line 5: section [Racing] appears twice (first at line 1); merge the two or "
                  "rename one"},
        ErrorCase{"DuplicateKey", "[Racing]\njump = space\nboost = shift\n# x\n\n\njump = w\n",
                  "line 7: entry \"jump\" appears twice in section [Racing] (first at line 2); "
                  "remove or rename one of them"},
        ErrorCase{"DuplicateKeyInOtherCase", "[Racing]\nJump = space\nJUMP = w\n",
                  "line 3: entry \"JUMP\" appears twice in section [Racing] (first at line 2 as "
                  "\"Jump\"; upper and lower case count as the same); remove or rename one of "
                  "them"},
        ErrorCase{"DuplicateKeyUnderTheFullLowerCaseMapping", "[S]\n\xC4\xB0 = 1\ni\xCC\x87 = 2\n",
                  "line 3: entry \"i\xCC\x87\" appears twice in section [S] (first at line 2 as "
                  "\"\xC4\xB0\"; upper and lower case count as the same); remove or rename one "
                  "of them"},
        ErrorCase{"DuplicateKeyWithFinalSigma", "[S]\n\xCE\x9F\xCE\xA3 = 1\n\xCE\xBF\xCF\x82 = 2\n",
                  "line 3: entry \"\xCE\xBF\xCF\x82\" appears twice in section [S] (first at "
                  "line 2 as \"\xCE\x9F\xCE\xA3\"; upper and lower case count as the same); "
                  "remove or rename one of them"},
        ErrorCase{"DuplicateKeyAcrossDefaultHeaders", "[DEFAULT]\nx = 1\n[S]\n[DEFAULT]\nx = 2\n",
                  "line 5: entry \"x\" appears twice in section [DEFAULT] (first at line 2); "
                  "remove or rename one of them"},
        ErrorCase{"LineCountWithCarriageReturns", "[S]\ra = 1\r\rjump\r",
                  "line 4: \"jump\" is not an entry: it has no \"=\" or \":\" between keyword "
                  "and command"},
        ErrorCase{"ByteOrderMark", "\xEF\xBB\xBF[General]\na = 1\n",
                  "line 1: the file starts with an invisible byte-order mark (U+FEFF); save it "
                  "as UTF-8 without BOM"},
        ErrorCase{"Latin1Byte", "[S]\r\na = 1\r\nb = caf\xE9\r\n",
                  "line 3: the file cannot be decoded: byte 0xE9 is not valid UTF-8 (save the "
                  "file with UTF-8 encoding)"},
        ErrorCase{"OverlongSequence", "[S]\ra = \xC0\xAF\r",
                  "line 2: the file cannot be decoded: byte 0xC0 is not valid UTF-8 (save the "
                  "file with UTF-8 encoding)"},
        ErrorCase{"EncodedSurrogate", "[S]\na = \xED\xA0\x80\n",
                  "line 2: the file cannot be decoded: byte 0xED is not valid UTF-8 (save the "
                  "file with UTF-8 encoding)"},
        ErrorCase{"TruncatedAtEnd", "[S]\n\na = \xE2\x82",
                  "line 3: the file cannot be decoded: byte 0xE2 is not valid UTF-8 (save the "
                  "file with UTF-8 encoding)"}),
    [](const testing::TestParamInfo<ErrorCase>& param_info) { return param_info.param.name; });

// A bad "%" or reference is reported where it is written: on its own continuation line, or in the
// entry that was referred to. The depth and size limits are reported for the entry whose expansion
// began the chain. With ten references on ten levels, x4 alone would already be 2,000,000 bytes,
// yet x0 is named. The case with y follows a chain that has just expanded without fault; y adds an
// eleventh level, so a result worked out earlier must still count with its depth. The cases with
// DEFAULT name both the section that holds the entry and the one that uses it.
INSTANTIATE_TEST_SUITE_P(
    Expansion, IniUnreadable,
    testing::Values(
        ErrorCase{"LonePercentAtEnd", "[Racing]\nvolume = type:50%\n",
                  "line 2: entry \"volume\" in section [Racing]: a \"%\" in \"type:50%\" is "
                  "neither \"%%\" nor a reference written \"%(name)s\" (write \"%%\" for a "
                  "percent sign)"},
        ErrorCase{"PercentBeforeLetter", "[S]\nA = 5%x\n",
                  "line 2: entry \"A\" in section [S]: a \"%\" in \"5%x\" is neither \"%%\" nor "
                  "a reference written \"%(name)s\" (write \"%%\" for a percent sign)"},
        ErrorCase{"UnclosedReference", "[S]\na = %(mod\n",
                  "line 2: entry \"a\" in section [S]: malformed reference in \"%(mod\"; write a "
                  "reference as \"%(name)s\" (and \"%%\" for a percent sign)"},
        ErrorCase{"ReferenceWithoutS", "[S]\nmod = x\na = %(mod)d\n",
                  "line 3: entry \"a\" in section [S]: malformed reference in \"%(mod)d\"; write "
                  "a reference as \"%(name)s\" (and \"%%\" for a percent sign)"},
        ErrorCase{"EmptyReference", "[S]\na = %()s\n",
                  "line 2: entry \"a\" in section [S]: malformed reference in \"%()s\"; write a "
                  "reference as \"%(name)s\" (and \"%%\" for a percent sign)"},
        ErrorCase{"MissingKey", "[S]\na = %(nope)s\n",
                  "line 2: entry \"a\" in section [S]: the reference \"%(nope)s\" names no entry "
                  "of section [S] or [DEFAULT]"},
        ErrorCase{"ReferenceNameIsNotTrimmed", "[S]\nmod = x\na = %( mod )s\n",
                  "line 3: entry \"a\" in section [S]: the reference \"%( mod )s\" names no "
                  "entry of section [S] or [DEFAULT]"},
        ErrorCase{"FaultOnContinuationLine", "[S]\ncombo = a,\n  b,\n\n  # c\n  50%\n",
                  "line 6: entry \"combo\" in section [S]: a \"%\" in \"50%\" is neither \"%%\" "
                  "nor a reference written \"%(name)s\" (write \"%%\" for a percent sign)"},
        ErrorCase{"FaultInReferencedEntry", "[S]\na = %(b)s\nb = 5%\n",
                  "line 3: entry \"b\" in section [S]: a \"%\" in \"5%\" is neither \"%%\" nor "
                  "a reference written \"%(name)s\" (write \"%%\" for a percent sign)"},
        ErrorCase{"DefaultValueMissingInOneSection",
                  "[DEFAULT]\ngreet = hi %(name)s\n[A]\nname = Ann\n[B]\n",
                  "line 2: entry \"greet\" in section [DEFAULT] (as used in section [B]): the "
                  "reference \"%(name)s\" names no entry of section [B] or [DEFAULT]"},
        ErrorCase{"ReferenceLoop", "[S]\na = %(b)s\nb = %(a)s\n",
                  "line 2: entry \"a\" in section [S]: references nest more than ten levels "
                  "deep (do entries refer to each other in a loop?)"},
        ErrorCase{"ElevenNestedReferences", reference_chain(11),
                  "line 2: entry \"x0\" in section [S]: references nest more than ten levels "
                  "deep (do entries refer to each other in a loop?)"},
        ErrorCase{"ExpandedChainReachedOneLevelDeeper", reference_chain(10) + "y = %(x0)s\n",
                  "line 13: entry \"y\" in section [S]: references nest more than ten levels "
                  "deep (do entries refer to each other in a loop?)"},
        // 4^9 times five bytes: 1.25 MiB.
        ErrorCase{"ValueBeyondOneMebibyte", fanned_references(9, 4, "abcde"),
                  "line 2: entry \"x0\" in section [S]: the value grows beyond 1 MiB when its "
                  "references are expanded (do entries refer to each other many times over?)"},
        // Under 700 bytes that would expand to 10^10 copies of "ab"; caught long before that.
        ErrorCase{"TenReferencesOnEachOfTenLevels", fanned_references(10, 10, "ab"),
                  "line 2: entry \"x0\" in section [S]: the value grows beyond 1 MiB when its "
                  "references are expanded (do entries refer to each other many times over?)"},
        ErrorCase{"LimitAppliesToDefaultValuesToo",
                  "[DEFAULT]\n" + fanned_references(9, 4, "abcde").substr(4) + "[T]\n",
                  "line 2: entry \"x0\" in section [DEFAULT] (as used in section [T]): the value "
                  "grows beyond 1 MiB when its references are expanded (do entries refer to each "
                  "other many times over?)"}),
    [](const testing::TestParamInfo<ErrorCase>& param_info) { return param_info.param.name; });

// The size limit is inclusive: 4^9 is 262,144, times four bytes gives 1,048,576, exactly 2^20. One
// byte more in the leaf, as in the failing case above, goes over it.
TEST(IniExpansion, ValueOfExactlyOneMebibyteExpands) {
    // 4^9 times four bytes.
    const IniSection section =
        ini::resolved_section(ini::parse_ini(fanned_references(9, 4, "abcd")), "S");
    // Points into section, so it is valid only while section lives and is not changed.
    const std::string* x0 = section.get("x0");
    // An ASSERT rather than an EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(x0, nullptr);
    EXPECT_EQ(x0->size(), std::size_t{1} << 20);
    EXPECT_EQ(x0->substr(0, 8), "abcdabcd");
    ASSERT_NE(section.get("x8"), nullptr);
    // x8 is the last level, so it holds just four leaves, 16 bytes.
    EXPECT_EQ(*section.get("x8"), "abcdabcdabcdabcd");
}

// The addon runner's use: the DEFAULT section alone, resolved within itself.
TEST(IniDefaults, ResolveWithinDefaultOnly) {
    // dir has a different value in DEFAULT and in S, which shows whose entries a reference sees.
    // The entry broken refers to a key that only S has, so it resolves in S but not in DEFAULT.
    ini::IniDocument doc = ini::parse_ini(
        "[DEFAULT]\nrun_cmd = exe\nrun_target = %(dir)s/tool\ndir = bin\nbroken = %(other)s\n"
        "[S]\nother = x\ndir = lib\n");
    // The key is looked up without regard to case. Only the requested entry is expanded, so the
    // unresolvable broken beside it does no harm.
    EXPECT_EQ(ini::resolved_value(doc, "DEFAULT", "Run_Target"), "bin/tool");
    EXPECT_EQ(ini::resolved_value(doc, "S", "run_target"), "lib/tool");
    EXPECT_EQ(ini::resolved_value(doc, "DEFAULT", "missing"), std::nullopt);
    // DEFAULT does have a dir, but it is not lent to a section that does not exist.
    EXPECT_EQ(ini::resolved_value(doc, "Nowhere", "dir"), std::nullopt);
    try {
        // Resolving the whole section reaches broken as well, so this throws where the single
        // lookup above did not.
        ini::resolved_section(doc, "DEFAULT");
        ADD_FAILURE() << "a reference to a key DEFAULT lacks must not resolve";
    } catch (const IniError& e) {
        // The message ends at "section [DEFAULT]" without the usual "or [DEFAULT]", since here the
        // section searched is DEFAULT itself.
        EXPECT_STREQ(e.what(),
                     "line 5: entry \"broken\" in section [DEFAULT]: the reference \"%(other)s\" "
                     "names no entry of section [DEFAULT]");
    }
}

TEST(IniFile, ReadsBytesAsWrittenAndSkipsWhatCannotBeOpened) {
    testing_support::TempDir dir;
    // The file has "\r\n" line ends; none of the "\r" may end up in the value compared below.
    testing_support::write_file(dir / "init.ini", "[DEFAULT]\r\nrun_cmd = python3\r\n");
    auto doc = ini::read_ini_file(dir / "init.ini");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(ini::resolved_section(*doc, "DEFAULT"), (ini::IniSection{{"run_cmd", "python3"}}));

    // A file that is not there yields an empty optional, not an exception, so callers can treat it
    // as optional. A directory in its place counts the same.
    EXPECT_FALSE(ini::read_ini_file(dir / "missing.ini").has_value());
    EXPECT_FALSE(ini::read_ini_file(dir.path()).has_value());

    testing_support::write_file(dir / "bad.ini", "[S]\na = \xFF\n");
    // A file that opens but cannot be decoded is an error, not a skipped file: the same IniError
    // comes out as from parse_ini.
    EXPECT_THROW(ini::read_ini_file(dir / "bad.ini"), IniError);
}

}  // namespace
