// The parser: command text in, tree out, each tree written as one line of text (the golden
// form below), and the keyword maps that hold the trees.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/number_format.h"
#include "macro/keyword_commands.h"
#include "macro/parse.h"
#include "tests/macro/macro_test_support.h"

namespace {

using Pieces = std::vector<std::string>;

// A tree as one line: each form by its name and what it holds, a step that will fail by its
// message, a delay that is no number by its reason after "!".
std::string written(const macro::Node& node);

// The separator goes in only once out has text, so an empty first item leaves no trace. quoted()
// turns an empty string into a pair of quotes, which is why addon(x; "") still shows its one empty
// argument.
std::string list(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : between) + item;
    return out;
}

// Calls written() on each item, which comes back here for sequences and repeat blocks, so nesting
// of any depth ends up on the one line. The items are dereferenced unchecked and must not be null.
std::string nodes(const std::vector<macro::NodePtr>& items, const char* between) {
    std::vector<std::string> out;
    for (const macro::NodePtr& item : items)
        out.push_back(written(*item));
    return list(out, between);
}

// A delay that could not be read is kept in the tree with its reason, so "x" is written as !'x' is
// not a number, and a readable 1 as 1.0.
std::string seconds(const macro::Seconds& s) {
    return s.ok() ? core::format_real(s.value) : "!" + s.error;
}

// The quotes show where one name ends: keys("a, b") is a single key name with a comma in it,
// keys("a", "b") is a chord of two. Quotes inside an item are not escaped.
std::string quoted(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const std::string& item : items)
        out.push_back("\"" + item + "\"");
    return list(out, ", ");
}

// The visitor that written() hands to std::visit. The visit must compile for every form the
// variant can hold, so a new form needs an overload here before the tests build again.
struct Writer {
    std::string operator()(const macro::form::Control& f) const {
        // Indexed by the numeric value of the control word, so the order here must match the order
        // of the enumerators. A word added to the enum needs its entry at the same place, or the
        // index runs past the array.
        static const char* const kWords[] = {"stop", "cancel", "pause", "resume"};
        return std::string("control(") + kWords[static_cast<int>(f.word)] + ")";
    }
    std::string operator()(const macro::form::Sequence& f) const {
        return "seq(" + nodes(f.steps, ", ") + ")";
    }
    std::string operator()(const macro::form::Type& f) const { return "type(\"" + f.text + "\")"; }
    std::string operator()(const macro::form::Hold& f) const {
        return "hold(" + core::format_real(f.seconds) + "; " + list(f.keys, ", ") + ")";
    }
    std::string operator()(const macro::form::Wait& f) const {
        return "wait(" + core::format_real(f.seconds) + ")";
    }
    std::string operator()(const macro::form::Repeat& f) const {
        // Both delays are written even when they are unreadable, since the block itself still
        // parses.
        const std::string head = "repeat(" + std::to_string(f.count) + "; " + seconds(f.delay) +
                                 "; " + seconds(f.last_delay) + "; ";
        // A block with concurrent branches is written by its branches alone; its items are looked
        // at only when there are none.
        if (!f.branches.empty())
            return head + "branches " + nodes(f.branches, " | ") + ")";
        return head + nodes(f.items, ", ") + ")";
    }
    std::string operator()(const macro::form::Addon& f) const {
        return "addon(" + f.name + "; " + quoted(f.args) + ")";
    }
    std::string operator()(const macro::form::Keys& f) const {
        return "keys(" + quoted(f.names) + ")";
    }
    // Holds the complete message, starting with " Error:", whereas a malformed form holds just the
    // reason.
    std::string operator()(const macro::form::Rejected& f) const {
        return "rejected(" + f.message + ")";
    }
    std::string operator()(const macro::form::Malformed& f) const {
        return "malformed(" + f.reason + ")";
    }
};

std::string written(const macro::Node& node) {
    return std::visit(Writer{}, node.form);
}

// One command and the text that written() must give for its tree. Comparing text checks form,
// nesting and values in one step, and a failure shows both trees in full.
struct TreeCase {
    std::string command;
    std::string tree;  // the branch as the top of a macro thread, written
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Control
// characters come out as escapes, so the NUL in one of the hold commands below shows as \x00 and
// does not break the output.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << macro_test::printable(c.command);
}

class Trees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(Trees, AreExactlyThese) {
    const TreeCase& c = GetParam();
    EXPECT_EQ(written(*macro::parse_branch(c.command)), c.tree) << "command: " << c.command;
}

// Ends in a space because the reason follows directly, as in "Check syntax. '2.5' is not a whole
// number".
const std::string kRepeatError = " Error: Invalid repeat: function values. Check syntax. ";

// In these literals "\\," is one backslash and a comma. Whole durations come out with a decimal,
// so hold:2 is written as 2.0.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Trees,
    ::testing::Values(TreeCase{"ctrl+s", "keys(\"ctrl\", \"s\")"},
                      TreeCase{"e, wait:0.5, r", "seq(keys(\"e\"), wait(0.5), keys(\"r\"))"},
                      TreeCase{"type:Hello\\, world", "type(\"Hello, world\")"},
                      TreeCase{"hold:2:shift+w", "hold(2.0; shift, w)"},
                      TreeCase{"repeat:3:0.2:1:(a, b)",
                               "repeat(3; 0.2; 1.0; keys(\"a\"), keys(\"b\"))"},
                      TreeCase{"addon:tool:(ready, 5)", "addon(tool; \"ready\", \"5\")"}));

// Key names are trimmed and put in lower case, while typed text keeps its case and the space after
// the colon: "  type: a B  " loses only its outer white space. An empty step is kept as an empty
// key name. The literal with U+E000 is split before the b because b is a hex digit and would
// otherwise be read as part of the \x80 escape.
INSTANTIATE_TEST_SUITE_P(
    EscapesAndWhiteSpace, Trees,
    ::testing::Values(
        TreeCase{"type:a, b", "seq(type(\"a\"), keys(\"b\"))"},
        TreeCase{"x, type:a\\, b", "seq(keys(\"x\"), type(\"a, b\"))"},
        TreeCase{"  type: a B  ", "type(\" a B\")"}, TreeCase{"ctrl+\\,", "keys(\"ctrl\", \",\")"},
        TreeCase{"a, \\,, b", "seq(keys(\"a\"), keys(\",\"), keys(\"b\"))"},
        TreeCase{"type:a[SEP_TEMP_PLACEHOLDER_92332]b", "type(\"a,b\")"},
        // A repeat block's sequence is cut after its step's escapes were resolved.
        TreeCase{"repeat:1:0:0:(type:x\\,y)", "repeat(1; 0.0; 0.0; type(\"x\"), keys(\"y\"))"},
        // Each level resolves the escape once: "\\," is still an escape in the item, so the
        // inner block's sequence is cut there.
        TreeCase{"repeat:1:0:0:(repeat:1:0:0:(type:a\\\\,b))",
                 "repeat(1; 0.0; 0.0; repeat(1; 0.0; 0.0; type(\"a\"), keys(\"b\")))"},
        TreeCase{" CTRL + Alt + Del ", "keys(\"ctrl\", \"alt\", \"del\")"},
        TreeCase{"a,,b", "seq(keys(\"a\"), keys(\"\"), keys(\"b\"))"},
        // U+E000 stands for the separator of the cut that meets it.
        TreeCase{"a\xEE\x80\x80"
                 "b",
                 "seq(keys(\"a\"), keys(\"b\"))"}));

// Control words and form names match in exact case and fall back to key names otherwise, which is
// why "<Cancel>" ends up as the key "<cancel>". A control word must also be the whole step:
// "<pause> x" is a key name. In the first branch example the outer block keeps its last delay of
// 1.0, and each branch repeats twice with a last delay of 0.0.
INSTANTIATE_TEST_SUITE_P(
    FormsAndControlWords, Trees,
    ::testing::Values(TreeCase{"<cancel>, a", "seq(control(cancel), keys(\"a\"))"},
                      TreeCase{" <pause> ", "control(pause)"}, TreeCase{"<stop>", "control(stop)"},
                      TreeCase{"<Cancel>", "keys(\"<cancel>\")"},
                      TreeCase{"Hold:1:w", "keys(\"hold:1:w\")"},
                      TreeCase{"<pause> x", "keys(\"<pause> x\")"},
                      // Concurrent branches become commands of their own, with the count and delay
                      // as written and no last delay.
                      TreeCase{"repeat:2:0:1:(a<||>b)",
                               "repeat(2; 0.0; 1.0; branches repeat(2; 0.0; 0.0; keys(\"a\")) | "
                               "repeat(2; 0.0; 0.0; keys(\"b\")))"},
                      TreeCase{"repeat: 1 : 0.0 :0:( a <||> ctrl+b )",
                               "repeat(1; 0.0; 0.0; branches repeat(1; 0.0; 0.0; keys(\"a\")) | "
                               "repeat(1; 0.0; 0.0; keys(\"ctrl\", \"b\")))"},
                      TreeCase{"repeat:2:0:0:(repeat:2:0:0:(a))",
                               "repeat(2; 0.0; 0.0; repeat(2; 0.0; 0.0; keys(\"a\")))"},
                      TreeCase{"addon:x:()", "addon(x; \"\")"}));

// Bad values do not stop the parser: it returns a tree whose failing step carries the message. A
// count that is no whole number rejects the entire repeat, while a bad delay leaves the block
// intact. Commands with a NUL are built with an explicit length (9 and 7 bytes), since a string
// made from the bare literal would end at the NUL. The expected text of 68 bytes quotes the value
// with its NUL, and only the reason is cut; its length must change with its wording.
INSTANTIATE_TEST_SUITE_P(
    StepsThatWillFail, Trees,
    ::testing::Values(
        TreeCase{"wait:abc",
                 "rejected( Error: Invalid wait duration 'abc'. Must be a number. ('abc' is not "
                 "a number))"},
        TreeCase{"wait:inf",
                 "rejected( Error: Invalid wait duration 'inf'. Must be a number. ('inf' is not "
                 "a finite number))"},
        TreeCase{"hold:1",
                 "rejected( Error: Invalid hold: function values. (expected a duration and keys "
                 "separated by ':', got '1'))"},
        TreeCase{"hold:abc:w",
                 "rejected( Error: Invalid hold: function values. ('abc' is not a "
                 "number))"},
        // A reason ends where a NUL byte in the command stands, as the messages always have.
        TreeCase{std::string("hold:1\0:w", 9),
                 "rejected( Error: Invalid hold: function values. ('1))"},
        TreeCase{
            std::string("wait:1\0", 7),
            std::string("rejected( Error: Invalid wait duration '1\0'. Must be a number. ('1))",
                        68)},
        // A negative duration is refused only when the sleep starts.
        TreeCase{"hold:-1:a", "hold(-1.0; a)"}, TreeCase{"wait:-1", "wait(-1.0)"},
        TreeCase{"repeat:2.5:0:0:(a)", "rejected(" + kRepeatError + "'2.5' is not a whole number)"},
        TreeCase{"repeat:1:0:0",
                 "rejected(" + kRepeatError +
                     "expected count:delay:last delay:(sequence), got 3 fields after 'repeat:')"},
        // A delay is read where it is used: the block keeps why it is none.
        TreeCase{"repeat:2:x:0:(a, b)",
                 "repeat(2; !'x' is not a number; 0.0; keys(\"a\"), keys(\"b\"))"},
        TreeCase{"repeat:-3:x:y:(a)",
                 "repeat(-3; !'x' is not a number; !'y' is not a number; keys(\"a\"))"},
        TreeCase{"addon:x",
                 "malformed(expected an addon name and an argument group, got 1 fields after "
                 "'addon:')"},
        TreeCase{"repeat:1:0:0:(addon:x)",
                 "repeat(1; 0.0; 0.0; malformed(expected an addon name and an argument group, "
                 "got 1 fields after 'addon:'))"}));

// What " 🎮 Executing: " shows, and the step a failure names.
TEST(ParseTexts, ShowTheTextAsItCameInAndNameTheStepResolved) {
    // For a lone step, shown is trimmed but keeps the backslash, while step has the escape
    // resolved.
    const macro::NodePtr top = macro::parse_branch("  type:a\\, b  ");
    EXPECT_EQ(top->shown, "type:a\\, b");
    EXPECT_EQ(top->step, "type:a, b");

    // Cutting a sequence resolves the escapes of its steps, so here shown has already lost its
    // backslash and equals step.
    const macro::NodePtr sequence = macro::parse_branch("x, type:a\\, b");
    const auto& steps = std::get<macro::form::Sequence>(sequence->form).steps;
    // An assertion, because steps[1] is read next and would be out of range in a shorter sequence.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1]->shown, "type:a, b");
    EXPECT_EQ(steps[1]->step, "type:a, b");
}

// A step already cut out of a sequence is not cut again; an item of a block is.
TEST(ParseTexts, TheCallDecidesWhetherASequenceIsCut) {
    EXPECT_EQ(written(*macro::parse_call("a\\, b", macro::Call::step)), "keys(\"a, b\")");
    // The same text goes through both calls from here on, so only the call can account for the
    // different trees: two steps when nested, one key name as a step.
    EXPECT_EQ(written(*macro::parse_call("a, b", macro::Call::nested)),
              "seq(keys(\"a\"), keys(\"b\"))");
    EXPECT_EQ(written(*macro::parse_call("a, b", macro::Call::step)), "keys(\"a, b\")");
}

TEST(ParseCommands, CutAKeywordsCommandIntoItsBranches) {
    // The command is cut at <||> first, and each branch is then parsed by itself. The comma inside
    // the parentheses does not cut, so the second branch has two steps. Its first step is a key
    // name, not a hold, because that form is spelled with a colon.
    const macro::Command command = macro::parse("space <||> hold(w, 1), a <||> b");
    EXPECT_EQ(command.text, "space <||> hold(w, 1), a <||> b");
    std::vector<std::string> shown;
    for (const macro::NodePtr& branch : command.branches)
        shown.push_back(branch->shown);
    EXPECT_EQ(shown, (Pieces{"space", "hold(w, 1), a", "b"}));
    EXPECT_EQ(written(*command.branches[1]), "seq(keys(\"hold(w, 1)\"), keys(\"a\"))");
    // An empty command still has one branch, so taking the front branch of a parsed command is
    // valid even for empty text.
    EXPECT_EQ(macro::parse("").branches.size(), 1u);
}

// --- Cutting into steps --------------------------------------------------------------------------

struct StepsCase {
    std::string text;
    Pieces steps;
};

// Prints the text with its control characters escaped, in place of GoogleTest's default dump of
// the object's bytes.
void PrintTo(const StepsCase& c, std::ostream* os) {
    *os << macro_test::printable(c.text);
}

class Steps : public ::testing::TestWithParam<StepsCase> {};

// The expected steps are already trimmed and have their escapes resolved, since split_steps does
// both along with the cutting.
TEST_P(Steps, CutAtCommasThatAreNotEscapedOrInParentheses) {
    EXPECT_EQ(macro::split_steps(GetParam().text), GetParam().steps) << GetParam().text;
}

// In "\\\\,b" the text has two backslashes: the second belongs to the escaped comma and the first
// stays, which leaves one step. Parentheses prevent the cut but not the resolving, so "(a\\, b,
// c)" loses its backslash and remains whole. U+E000 cuts at the top level and turns into a comma
// within parentheses. Empty text gives one empty step, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Steps,
    ::testing::Values(StepsCase{"a, b ,c", {"a", "b", "c"}},
                      StepsCase{"type:a\\, b, c", {"type:a, b", "c"}},
                      StepsCase{"type:a[SEP_TEMP_PLACEHOLDER_92332] b, c", {"type:a, b", "c"}},
                      // An escaped comma at a step's end is kept, and only white space outside
                      // it is trimmed.
                      StepsCase{" \\, , x", {",", "x"}}, StepsCase{"\\\\,b", {"\\,b"}},
                      StepsCase{"(a\\, b, c), d", {"(a, b, c)", "d"}},
                      StepsCase{"a\xEE\x80\x80"
                                "b",
                                {"a", "b"}},
                      StepsCase{"(a\xEE\x80\x80"
                                "b)",
                                {"(a,b)"}},
                      StepsCase{"", {""}}, StepsCase{"a,,b", {"a", "", "b"}}));

TEST(Escapes, ResolveToACommaWithEitherSpelling) {
    EXPECT_EQ(macro::resolve_escapes("a\\,b[SEP_TEMP_PLACEHOLDER_92332]c"), "a,b,c");
    // One call takes away one level: two backslashes and a comma become one backslash and a comma,
    // which a further call would resolve again. Nested repeat blocks depend on this.
    EXPECT_EQ(macro::resolve_escapes("a\\\\,b"), "a\\,b");
    // An unfinished placeholder, or a backslash with no comma after it, passes through unchanged.
    EXPECT_EQ(macro::resolve_escapes("[SEP_TEMP_PLACEHOLDER_92332"), "[SEP_TEMP_PLACEHOLDER_92332");
    EXPECT_EQ(macro::resolve_escapes("a\\"), "a\\");
}

// --- Keyword maps of trees -----------------------------------------------------------------------

TEST(KeywordCommands, ACommandTextSharedByEntriesIsParsedOnce) {
    // "space" stands in both profiles, so sharing is tested across profiles and not just within
    // one.
    const core::ProfileSet profiles = {{"Racing", {{"boost", "hold:2:shift"}, {"jump", "space"}}},
                                       {"Flying", {{"jump", "space"}, {"fire", "f"}}}};
    const macro::ProfileCommands parsed = macro::parse_profiles(profiles);
    // The keys are asserted first because the lookups below are dereferenced without a check. They
    // are expected in the order of the profile set, not sorted.
    ASSERT_EQ(parsed.keys(), (Pieces{"Racing", "Flying"}));
    const macro::KeywordCommands& racing = *parsed.get("Racing");
    const macro::KeywordCommands& flying = *parsed.get("Flying");
    EXPECT_EQ(racing.keys(), (Pieces{"boost", "jump"}));
    EXPECT_EQ(flying.keys(), (Pieces{"jump", "fire"}));
    EXPECT_EQ((*racing.get("boost"))->text, "hold:2:shift");
    // Compares the pointers, not the contents: both entries must refer to the very same parsed
    // command.
    EXPECT_EQ(*racing.get("jump"), *flying.get("jump"));
    EXPECT_EQ(written(*(*flying.get("fire"))->branches.front()), "keys(\"f\")");
}

// A known tree is reused when both keyword and text match. The keyword "jump" with the text "j" is
// parsed anew, so an edited command does not run its old tree. An unknown keyword or a null map
// also leads to a fresh parse.
TEST(KeywordCommands, AKnownTreeIsTakenOnlyForItsOwnText) {
    const macro::KeywordCommands known = {
        {"jump", std::make_shared<const macro::Command>(macro::parse("space"))}};
    EXPECT_EQ(macro::parsed_or_parse(&known, "jump", "space"), *known.get("jump"));
    const macro::CommandPtr other = macro::parsed_or_parse(&known, "jump", "j");
    EXPECT_NE(other, *known.get("jump"));
    EXPECT_EQ(other->text, "j");
    EXPECT_EQ(macro::parsed_or_parse(&known, "fire", "f")->text, "f");
    EXPECT_EQ(macro::parsed_or_parse(nullptr, "jump", "space")->text, "space");
}

TEST(KeywordCommands, TheActiveCommandIsTheOnePublished) {
    const auto jump = std::make_shared<const macro::Command>(macro::parse("space"));
    // Published through a global that the whole test program shares, so the test empties it again
    // at the end. The checks in between are EXPECTs, which let that last store run even when one
    // fails.
    macro::ACTIVE_COMMANDS.store(macro::KeywordCommands{{"jump", jump}});
    // Equal pointers show that the published tree was handed out; a fresh parse of "space" would
    // be a different object.
    EXPECT_EQ(macro::active_command("jump", "space"), jump);
    EXPECT_EQ(macro::active_command("jump", "j")->text, "j");
    macro::ACTIVE_COMMANDS.store({});
}

}  // namespace
