#pragma once

// The executor's table of whole commands: each command with the exact key events and log lines
// it produces. The executor's tests check them; the profile check's agreement test takes the same
// commands to show that the check reports exactly the commands the executor rejects.

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/macro/macro_test_support.h"

namespace macro_test {

using Lines = std::vector<std::string>;

// The executor's messages and the key events of the recording keyboard.
namespace command_texts {

inline const std::string kCancelLine = " 🫷 Attempting to cancel all previous commands...";
inline const std::string kPauseLine = " 🙉 Paused listening. Waiting for resume command...";
inline const std::string kResumeLine = " 🔊 Resumed listening.";
inline const std::string kRepeatError = " Error: Invalid repeat: function values. Check syntax. ";
inline const std::string kHoldError = " Error: Invalid hold: function values. (";
inline const std::string kStopped = " Error: Command stopped: ";
inline const std::string kNegativeSleep = "sleep length must be non-negative";

inline Lines press(const std::string& key) {
    return {"down:" + key, "up:" + key};
}
// One "type:c" event per character.
inline Lines typed(const std::string& text) {
    Lines out;
    for (char c : text)
        out.push_back(std::string("type:") + c);
    return out;
}
inline std::string unknown_key(const std::string& name) {
    return " An error occurred during key press: unknown key name '" + name + "'";
}
inline Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
inline std::string waiting(const std::string& seconds) {
    return " 💤 Waiting for " + seconds + " seconds...";
}
inline std::string invalid_wait(const std::string& text, const std::string& error) {
    return " Error: Invalid wait duration '" + text + "'. Must be a number. (" + error + ")";
}

}  // namespace command_texts

struct CommandCase {
    std::string command;
    Lines events;
    Lines log;
};

inline void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << printable(c.command);
}

using namespace command_texts;

inline const std::vector<CommandCase> kWorkedExamples = {
    CommandCase{
        "ctrl+s", {"down:ctrl", "down:s", "up:s", "up:ctrl"}, {executing("ctrl+s"), kComplete}},
    CommandCase{"e, wait:0.1, r",
                concat({press("e"), press("r")}),
                {executing("e, wait:0.1, r"), executing("e"), executing("wait:0.1"), waiting("0.1"),
                 executing("r"), kComplete}},
    CommandCase{"type:Hello\\, world",
                typed("Hello, world"),
                {executing("type:Hello\\, world"), kComplete}},
    CommandCase{"hold:0.1:Shift+W",
                {"down:shift", "down:w", "up:w", "up:shift"},
                {executing("hold:0.1:Shift+W"), kComplete}},
    CommandCase{"repeat:3:0:0:(a, b)",
                concat({press("a"), press("b"), press("a"), press("b"), press("a"), press("b")}),
                {executing("repeat:3:0:0:(a, b)"), executing("a"), executing("b"), executing("a"),
                 executing("b"), executing("a"), executing("b"), kComplete}}};

inline const std::vector<CommandCase> kEscapesAndWhiteSpace = {
    // An unescaped comma after type: starts a new step.
    CommandCase{"type:a, b",
                concat({typed("a"), press("b")}),
                {executing("type:a, b"), executing("type:a"), executing("b"), kComplete}},
    // As a step of a sequence the escape is already resolved when the step is logged.
    CommandCase{"x, type:a\\, b",
                concat({press("x"), typed("a, b")}),
                {executing("x, type:a\\, b"), executing("x"), executing("type:a, b"), kComplete}},
    // Typed text keeps the white space after "type:" and its case; the step is trimmed.
    CommandCase{"  type: a B  ", typed(" a B"), {executing("type: a B"), kComplete}},
    CommandCase{
        "ctrl+\\,", {"down:ctrl", "down:,", "up:,", "up:ctrl"}, {executing("ctrl+\\,"), kComplete}},
    CommandCase{
        "a, \\,, b",
        concat({press("a"), press(","), press("b")}),
        {executing("a, \\,, b"), executing("a"), executing(","), executing("b"), kComplete}},
    // The placeholder written in a command acts like the escape.
    CommandCase{"type:a[SEP_TEMP_PLACEHOLDER_92332]b",
                typed("a,b"),
                {executing("type:a[SEP_TEMP_PLACEHOLDER_92332]b"), kComplete}},
    CommandCase{"[SEP_TEMP_PLACEHOLDER_92332]",
                press(","),
                {executing("[SEP_TEMP_PLACEHOLDER_92332]"), kComplete}},
    // A repeat block's sequence is cut after the escape was resolved, so it separates there.
    CommandCase{
        "repeat:1:0:0:(type:x\\,y)",
        concat({typed("x"), press("y")}),
        {executing("repeat:1:0:0:(type:x\\,y)"), executing("type:x"), executing("y"), kComplete}},
    CommandCase{"  hold: 0.05 : Shift + A  ",
                {"down:shift", "down:a", "up:a", "up:shift"},
                {executing("hold: 0.05 : Shift + A"), kComplete}},
    CommandCase{" CTRL + Alt + Del ",
                {"down:ctrl", "down:alt", "down:del", "up:del", "up:alt", "up:ctrl"},
                {executing("CTRL + Alt + Del"), kComplete}}};

inline const std::vector<CommandCase> kNamesAndCase = {
    // Control words only in exact lower case, alone in their step: anything else is passed
    // on as a key name, in lower case (which the key table does not know).
    CommandCase{"<Cancel>", {}, {executing("<Cancel>"), unknown_key("<cancel>"), kComplete}},
    CommandCase{"<pause> x", {}, {executing("<pause> x"), unknown_key("<pause> x"), kComplete}},
    // Form prefixes are case-sensitive: this is one key name.
    CommandCase{"Hold:1:w", {}, {executing("Hold:1:w"), unknown_key("hold:1:w"), kComplete}},
    CommandCase{"WAIT:1", {}, {executing("WAIT:1"), unknown_key("wait:1"), kComplete}},
    // An empty step reaches the synthesizer as an empty key name, which it refuses.
    CommandCase{
        "a,,b",
        concat({press("a"), press("b")}),
        {executing("a,,b"), executing("a"), executing(""),
         " An error occurred during key press: unknown key name ''", executing("b"), kComplete}},
    // Every name of a chord is looked up before a key goes down.
    CommandCase{"ctrl+foo",
                {},
                {executing("ctrl+foo"),
                 " An error occurred during key press: unknown key name 'foo'", kComplete}}};

inline const std::vector<CommandCase> kPauseAndHoldErrors = {
    CommandCase{
        "wait:abc", {}, {executing("wait:abc"), invalid_wait("abc", "'abc' is not a number")}},
    CommandCase{"wait:", {}, {executing("wait:"), invalid_wait("", "'' is not a number")}},
    // Infinity and NaN are refused like any other text that is no usable duration.
    CommandCase{"wait:inf",
                {},
                {executing("wait:inf"), invalid_wait("inf", "'inf' is not a finite number")}},
    CommandCase{"wait:NaN",
                {},
                {executing("wait:NaN"), invalid_wait("NaN", "'NaN' is not a finite number")}},
    CommandCase{"wait:1e400",
                {},
                {executing("wait:1e400"), invalid_wait("1e400", "'1e400' is not a finite number")}},
    CommandCase{"hold:abc:w", {}, {executing("hold:abc:w"), kHoldError + "'abc' is not a number)"}},
    CommandCase{"hold:1",
                {},
                {executing("hold:1"),
                 kHoldError + "expected a duration and keys separated by ':', got '1')"}},
    CommandCase{"hold:-inf:w",
                {},
                {executing("hold:-inf:w"), kHoldError + "'-inf' is not a finite number)"}},
    // A negative duration ends the command with an error; the held key still comes up.
    CommandCase{"hold:-1:a", press("a"), {executing("hold:-1:a"), kStopped + kNegativeSleep}},
    CommandCase{"wait:-1", {}, {executing("wait:-1"), waiting("-1.0"), kStopped + kNegativeSleep}},
    // ... and the rest of its sequence does not run.
    CommandCase{"e, wait:-1, r",
                press("e"),
                {executing("e, wait:-1, r"), executing("e"), executing("wait:-1"), waiting("-1.0"),
                 kStopped + kNegativeSleep}},
    CommandCase{"addon:x",
                {},
                {executing("addon:x"),
                 kStopped + "expected an addon name and an argument group, got 1 fields "
                            "after 'addon:'"}}};

inline const std::vector<CommandCase> kRepeatBlocks = {
    CommandCase{"repeat:0:1:1:(a)", {}, {executing("repeat:0:1:1:(a)"), kComplete}},
    // With no pass, neither delay is read.
    CommandCase{"repeat:-3:x:y:(a)", {}, {executing("repeat:-3:x:y:(a)"), kComplete}},
    CommandCase{"repeat:2.5:0:0:(a)",
                {},
                {executing("repeat:2.5:0:0:(a)"), kRepeatError + "'2.5' is not a whole number"}},
    // The delay is read after the first item, the last delay after the first pass.
    CommandCase{"repeat:1:-1:0:(a)",
                press("a"),
                {executing("repeat:1:-1:0:(a)"), executing("a"), kRepeatError + kNegativeSleep}},
    CommandCase{
        "repeat:2:x:0:(a, b)",
        press("a"),
        {executing("repeat:2:x:0:(a, b)"), executing("a"), kRepeatError + "'x' is not a number"}},
    CommandCase{"repeat:2:0:x:(a, b)",
                concat({press("a"), press("b")}),
                {executing("repeat:2:0:x:(a, b)"), executing("a"), executing("b"),
                 kRepeatError + "'x' is not a number"}},
    CommandCase{"repeat:1:0:inf:(a)",
                press("a"),
                {executing("repeat:1:0:inf:(a)"), executing("a"),
                 kRepeatError + "'inf' is not a finite number"}},
    CommandCase{"repeat:1:0:0",
                {},
                {executing("repeat:1:0:0"),
                 kRepeatError + "expected count:delay:last delay:(sequence), got 3 fields after "
                                "'repeat:'"}},
    CommandCase{"repeat:1:0:0:(a):b",
                {},
                {executing("repeat:1:0:0:(a):b"),
                 kRepeatError + "expected count:delay:last delay:(sequence), got 5 fields after "
                                "'repeat:'"}},
    // Colons inside the group do not cut the block.
    CommandCase{"repeat:2:0:0:(hold:0:q)",
                concat({press("q"), press("q")}),
                {executing("repeat:2:0:0:(hold:0:q)"), executing("hold:0:q"), executing("hold:0:q"),
                 kComplete}},
    // Value errors escaping from an item become the block's error.
    CommandCase{"repeat:2:0:0:(hold:-1:a)",
                press("a"),
                {executing("repeat:2:0:0:(hold:-1:a)"), executing("hold:-1:a"),
                 kRepeatError + kNegativeSleep}},
    CommandCase{"repeat:1:0:0:(addon:x)",
                {},
                {executing("repeat:1:0:0:(addon:x)"), executing("addon:x"),
                 kRepeatError + "expected an addon name and an argument group, got 1 fields after "
                                "'addon:'"}},
    // An item that reports its own error does not end the block.
    CommandCase{"repeat:2:0:0:(wait:abc)",
                {},
                {executing("repeat:2:0:0:(wait:abc)"), executing("wait:abc"),
                 invalid_wait("abc", "'abc' is not a number"), executing("wait:abc"),
                 invalid_wait("abc", "'abc' is not a number"), kComplete}},
    // A nested block carries its own sequence.
    CommandCase{"repeat:2:0:0:(repeat:2:0:0:(a))",
                concat({press("a"), press("a"), press("a"), press("a")}),
                {executing("repeat:2:0:0:(repeat:2:0:0:(a))"), executing("repeat:2:0:0:(a)"),
                 executing("a"), executing("a"), executing("repeat:2:0:0:(a)"), executing("a"),
                 executing("a"), kComplete}}};

inline const std::vector<CommandCase> kControlWords = {
    CommandCase{"<cancel>, a",
                {},
                {executing("<cancel>, a"), executing("<cancel>"), kCancelLine, kComplete}},
    CommandCase{"a, <cancel>, b",
                press("a"),
                {executing("a, <cancel>, b"), executing("a"), executing("<cancel>"), kCancelLine,
                 kComplete}},
    // A cancel also stops the rest of a repeat block it stands in.
    CommandCase{"repeat:3:0:0:(a, <cancel>, b)",
                press("a"),
                {executing("repeat:3:0:0:(a, <cancel>, b)"), executing("a"), executing("<cancel>"),
                 kCancelLine}},
    CommandCase{" <pause> ", {}, {executing("<pause>"), kPauseLine}},
    CommandCase{"<resume>", {}, {executing("<resume>"), kResumeLine}}};

// Mouse buttons and the wheel go wherever a key does; the wheel turns a notch (down and up at
// once) where it goes down and is never held.
inline const std::vector<CommandCase> kMouseButtons = {
    CommandCase{"mouseleft", press("mouseleft"), {executing("mouseleft"), kComplete}},
    CommandCase{"MouseRight", press("mouseright"), {executing("MouseRight"), kComplete}},
    CommandCase{"mouse1", press("mouse1"), {executing("mouse1"), kComplete}},
    CommandCase{"ctrl+mouseleft",
                {"down:ctrl", "down:mouseleft", "up:mouseleft", "up:ctrl"},
                {executing("ctrl+mouseleft"), kComplete}},
    CommandCase{
        "hold:0.1:mouseleft", press("mouseleft"), {executing("hold:0.1:mouseleft"), kComplete}},
    CommandCase{"hold:0.1:shift+mouse4",
                {"down:shift", "down:mouse4", "up:mouse4", "up:shift"},
                {executing("hold:0.1:shift+mouse4"), kComplete}},
    CommandCase{
        "wheelup, wheeldown",
        concat({press("wheelup"), press("wheeldown")}),
        {executing("wheelup, wheeldown"), executing("wheelup"), executing("wheeldown"), kComplete}},
    CommandCase{"hold:0.1:wheeldown+mousemiddle",
                {"down:wheeldown", "up:wheeldown", "down:mousemiddle", "up:mousemiddle"},
                {executing("hold:0.1:wheeldown+mousemiddle"), kComplete}},
    CommandCase{"repeat:2:0:0:(wheelup)",
                concat({press("wheelup"), press("wheelup")}),
                {executing("repeat:2:0:0:(wheelup)"), executing("wheelup"), executing("wheelup"),
                 kComplete}},
    CommandCase{"mousleft", {}, {executing("mousleft"), unknown_key("mousleft"), kComplete}}};

// Every table above.
inline std::vector<CommandCase> all_command_cases() {
    std::vector<CommandCase> all;
    for (const auto* table : {&kWorkedExamples, &kEscapesAndWhiteSpace, &kNamesAndCase,
                              &kPauseAndHoldErrors, &kRepeatBlocks, &kControlWords, &kMouseButtons})
        all.insert(all.end(), table->begin(), table->end());
    return all;
}

}  // namespace macro_test
