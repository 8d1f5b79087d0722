/*
 * Checks which window rule is chosen for a window, using hand-made rules and windows and no shared
 * state. Each table row goes through rule_for_window, and the returned pointer is turned into an
 * index to compare. A rule's first text is searched for, ignoring case, in the program, class
 * name, class group and title separately. The earliest rule in the list with a hit wins, whichever
 * text it hit; the program's own windows and blank match texts give no match.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/focused_window.h"
#include "profiles/window_rules.h"

namespace {

using platform::FocusedWindow;
using profiles::WindowRule;

FocusedWindow window(const std::string& program, const std::string& class_name,
                     const std::string& class_group, const std::string& title, bool own = false) {
    FocusedWindow w;
    w.program = program;
    w.class_name = class_name;
    w.class_group = class_group;
    w.title = title;
    w.pid = 4242;
    w.own_process = own;
    return w;
}

struct RuleCase {
    const char* what;
    std::vector<WindowRule> rules;
    FocusedWindow window;
    int expected;  // index of the rule chosen, -1 for none
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.what;
}

class WindowRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WindowRuleTest, ChoosesTheFirstRuleThatMatches) {
    const RuleCase& c = GetParam();
    // The result points into c.rules itself, which is what makes the subtraction below valid.
    const WindowRule* rule = profiles::rule_for_window(c.rules, c.window);
    // Null is handled first, as it cannot be subtracted from; a pointer to the second element
    // gives 1.
    const int chosen = rule == nullptr ? -1 : static_cast<int>(rule - c.rules.data());
    EXPECT_EQ(chosen, c.expected);
}

const FocusedWindow kGame = window("spacetrader.exe", "spacetrader.exe", "Wine",
                                   "Space Trader \xE2\x80\x94 Orbit of K\xC3\x89L");
const FocusedWindow kTerminal = window("xterm", "xterm", "XTerm", "me@host: ~/src");

// AnEarlierRuleOnALaterText shows that rule order outranks text order: the first rule hits only
// the title, the second would hit the program, and index 0 is expected. In GreekWithFinalSigma,
// lowering may end the match text in the word-final form of sigma, while the title has the
// ordinary form at that place; the two have to count as equal. NotAcrossTexts would match only if
// program and class name were joined into one string.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRuleTest,
    ::testing::Values(
        RuleCase{"ByProgram", {{"spacetrader.exe", "Trader"}}, kGame, 0},
        RuleCase{
            "ByClassName", {{"nothing", "A"}, {"XTERM", "Shell"}}, window("", "xterm", "", ""), 1},
        RuleCase{"ByClassGroup", {{"wine", "Wine games"}}, window("", "", "Wine", ""), 0},
        RuleCase{"ByTitle", {{"orbit of", "Trader"}}, window("", "", "", "Orbit Of Mars"), 0},
        RuleCase{"PartOfAText", {{"trader", "Trader"}}, kGame, 0},
        RuleCase{"TheFirstOfSeveral",
                 {{"zzz", "None"}, {"space", "First"}, {"trader", "Second"}},
                 kGame,
                 1},
        RuleCase{"AnEarlierRuleOnALaterText",
                 {{"k\xC3\xA9l", "Title rule"}, {"spacetrader", "Program rule"}},
                 kGame,
                 0},
        RuleCase{"NoMatch", {{"firefox", "Web"}, {"steam", "Steam"}}, kTerminal, -1},
        RuleCase{"NoRules", {}, kTerminal, -1},
        // Full Unicode lower-casing on both sides.
        RuleCase{"CaseOutsideAscii", {{"k\xC3\xA9l", "Trader"}}, kGame, 0},
        RuleCase{"UpperCaseMatchText", {{"K\xC3\x89L", "Trader"}}, kGame, 0},
        RuleCase{"GreekWithFinalSigma",
                 {{"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3", "Greek"}},  // ΟΔΥΣ, lowered to οδυς
                 window("", "", "",
                        "\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\x91"
                        "\xCE\xA3"),  // ΟΔΥΣΣΕΑΣ
                 0},
        RuleCase{"DottedCapitalI",
                 {{"\xC4\xB0stanbul", "City"}},  // İstanbul
                 window("", "", "", "\xC4\xB0STANBUL map"),
                 0},
        RuleCase{"TheSameLettersInOtherCase", {{"Me@Host", "Shell"}}, kTerminal, 0},
        // The program's own windows never switch.
        RuleCase{"OwnWindow",
                 {{"brenvale", "Own"}, {"", "Empty"}},
                 window("brenvale", "brenvale", "Brenvale", "Brenvale", true),
                 -1},
        RuleCase{"OwnWindowWithAnotherName",
                 {{"xterm", "Shell"}},
                 window("xterm", "xterm", "XTerm", "xterm", true),
                 -1},
        // Empty match texts match nothing; the next rule still counts.
        RuleCase{"EmptyMatchText", {{"", "Everything"}}, kTerminal, -1},
        RuleCase{"BlankMatchText", {{"  \t", "Everything"}}, kTerminal, -1},
        RuleCase{"EmptyThenMatching", {{"", "Everything"}, {"xterm", "Shell"}}, kTerminal, 1},
        // A window that tells nothing matches nothing.
        RuleCase{"WindowWithoutTexts", {{"a", "A"}, {" ", "Space"}}, window("", "", "", ""), -1},
        // Texts are matched as they are: spaces count, and a match must be contained whole.
        RuleCase{"SpaceInMatchText", {{"space trader", "Trader"}}, kGame, 0},
        RuleCase{"LongerThanTheText", {{"xterm-256color", "Shell"}}, kTerminal, -1},
        RuleCase{"NotAcrossTexts", {{"xtermxterm", "Shell"}}, kTerminal, -1}));

}  // namespace
