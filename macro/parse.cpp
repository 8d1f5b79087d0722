/*
 * Turns command text into a tree of nodes. parse cuts the text into branches, and parse_call makes
 * each one a control word, a sequence of steps or a single step whose form parse_form picks by its
 * prefix. Repeat blocks lead back into parse_call and parse_branch for their contents, so blocks
 * can nest. A bad value is not thrown here: it is stored as a Rejected or Malformed form or as the
 * error of a Seconds, and takes effect when the node is reached.
 */
#include "macro/parse.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state.h"
#include "core/text.h"

namespace macro {

namespace {

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A reason as error messages have always given it: the text up to a NUL byte the command may
// hold (where an exception's what() ends).
std::string reason(std::string text) {
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Plain split, every occurrence counts; an empty text gives one empty piece.
std::vector<std::string> split_plain(std::string_view text, char mark) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(mark, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        // After a trailing mark, start equals the text's size, where substr still works and gives
        // an empty piece: "a+" becomes "a" and "".
        start = at + 1;
    }
}

// Key names: lower case, cut at "+", each trimmed.
std::vector<std::string> key_names(std::string_view text) {
    std::vector<std::string> names = split_plain(core::to_lower(text), '+');
    for (auto& name : names)
        name = core::trim(name);
    return names;
}

// The text without its first and its last character (a group's parentheses).
std::string strip_group(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them removes whole
    // characters. Nothing checks that these are parentheses: "(ab)" gives "ab", and "abc" gives
    // "b".
    auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (text.empty())
        return {};
    std::size_t begin = 1;
    while (begin < text.size() && is_continuation(text[begin]))
        ++begin;
    std::size_t end = text.size() - 1;
    while (end > 0 && is_continuation(text[end]))
        --end;
    // For "()" both are 1, and for a single character begin is 1 and end 0; the subtraction below
    // would wrap around in the second case.
    if (end <= begin)
        return {};
    return std::string(text.substr(begin, end - begin));
}

// Seconds for a pause, hold or delay: a finite decimal number.
Seconds parse_seconds(std::string_view text) {
    const std::optional<double> value = parse_decimal(text);
    if (!value)
        return {0.0, reason(in_quotes(text) + " is not a number")};
    // parse_decimal accepts inf and nan and turns an oversized number into infinity, so this test
    // is needed. A negative number passes and is refused only when the sleep is reached.
    if (!std::isfinite(*value))
        return {0.0, reason(in_quotes(text) + " is not a finite number")};
    return {*value, {}};
}

Form parse_hold(std::string_view rest) {
    // Only the first colon separates: "0.5:ctrl+a" gives 0.5 seconds and the keys ctrl and a, and
    // a later colon would belong to a key name.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return form::Rejected{
            " Error: Invalid hold: function values. (" +
            reason("expected a duration and keys separated by ':', got " + in_quotes(rest)) + ")"};
    }
    Seconds seconds = parse_seconds(rest.substr(0, colon));
    if (!seconds.ok())
        return form::Rejected{" Error: Invalid hold: function values. (" + seconds.error + ")"};
    return form::Hold{seconds.value, key_names(rest.substr(colon + 1))};
}

Form parse_wait(std::string_view rest) {
    Seconds seconds = parse_seconds(rest);
    if (!seconds.ok()) {
        return form::Rejected{" Error: Invalid wait duration '" + std::string(rest) +
                              "'. Must be a number. (" + seconds.error + ")"};
    }
    return form::Wait{seconds.value};
}

Form parse_repeat(std::string_view text) {
    std::vector<std::string> fields = command_str_split(text, ":");
    // Drops the word before the first colon. Colons inside parentheses do not cut, so
    // "repeat:2:0.1:1:(hold:1:a)" gives five pieces and leaves four.
    fields.erase(fields.begin());
    if (fields.size() != 4) {
        return form::Rejected{std::string(kRepeatError) +
                              "expected count:delay:last delay:(sequence), got " +
                              std::to_string(fields.size()) + " fields after 'repeat:'"};
    }
    const std::string& count_text = fields[0];
    const std::string& delay_text = fields[1];
    const std::optional<std::int64_t> count = parse_count(count_text);
    if (!count)
        return form::Rejected{std::string(kRepeatError) +
                              reason(in_quotes(count_text) + " is not a whole number")};

    form::Repeat repeat;
    repeat.count = *count;
    // A bad delay is kept with its error instead of rejecting the block as a bad count does; it
    // matters only if a pass reads it.
    repeat.delay = parse_seconds(delay_text);
    repeat.last_delay = parse_seconds(fields[2]);
    const std::string sequence = strip_group(fields[3]);
    const std::vector<std::string> branches =
        command_str_split(sequence, core::separator_concurrent);
    if (branches.size() > 1) {
        // Each branch is a command of its own, which repeats the branch by itself.
        for (const std::string& branch : branches) {
            // For count 3, delay 0.5 and branch b this builds "repeat:3:0.5:0:(b)". The
            // parentheses keep the branch's own colons from being cut, and the last delay is 0
            // because the outer block keeps that wait.
            repeat.branches.push_back(
                parse_branch("repeat:" + count_text + ":" + delay_text + ":0:(" + branch + ")"));
        }
    } else {
        // The split gives at least one piece, so an empty group still makes one item, a key step
        // with an empty name.
        for (const std::string& item : command_str_split(sequence, core::separator))
            repeat.items.push_back(parse_call(item, Call::nested));
    }
    return repeat;
}

Form parse_addon(std::string_view text) {
    std::vector<std::string> fields = command_str_split(text, ":");
    fields.erase(fields.begin());
    if (fields.size() != 2) {
        // Malformed ends the command or the repeat block around it when reached, whereas a
        // Rejected hold or wait lets the next step run.
        return form::Malformed{"expected an addon name and an argument group, got " +
                               std::to_string(fields.size()) + " fields after 'addon:'"};
    }
    // An empty group "()" gives one empty argument, not an empty list.
    return form::Addon{fields[0], command_str_split(strip_group(fields[1]), ",")};
}

// The form a step's text starts with (its prefix compared case-sensitively); a key or chord
// when it starts with none.
Form parse_form(std::string_view text) {
    if (text.starts_with("type:"))
        return form::Type{std::string(text.substr(5))};
    if (text.starts_with("hold:"))
        return parse_hold(text.substr(5));
    if (text.starts_with("wait:"))
        return parse_wait(text.substr(5));
    // Repeat and addon take the whole text, prefix included, because they cut it at colons and
    // drop the first field themselves.
    if (text.starts_with("repeat:"))
        return parse_repeat(text);
    if (text.starts_with("addon:"))
        return parse_addon(text);
    return form::Keys{key_names(text)};
}

}  // namespace

std::optional<ControlWord> control_word(std::string_view text) {
    const std::string word = core::trim(text);
    if (word == "<stop>")
        return ControlWord::stop;
    if (word == "<cancel>")
        return ControlWord::cancel;
    if (word == "<pause>")
        return ControlWord::pause;
    if (word == "<resume>")
        return ControlWord::resume;
    return std::nullopt;
}

NodePtr parse_call(std::string_view text, Call call) {
    auto node = std::make_shared<Node>();
    node->shown = core::trim(text);
    if (const std::optional<ControlWord> word = control_word(node->shown)) {
        node->form = form::Control{*word};
        return node;
    }
    std::vector<std::string> steps = split_steps(node->shown);
    // A step is not cut again, which ends the recursion after one level; top-level text and repeat
    // items are both cut.
    if (steps.size() > 1 && call != Call::step) {
        form::Sequence sequence;
        for (const std::string& step : steps)
            sequence.steps.push_back(parse_call(step, Call::step));
        node->form = std::move(sequence);
        return node;
    }
    // Escapes are resolved after the cut into steps, so what they produce cannot cut this step.
    // Control words and sequences return earlier and leave step unset.
    node->step = resolve_escapes(node->shown);
    node->form = parse_form(node->step);
    return node;
}

NodePtr parse_branch(std::string_view text) {
    return parse_call(text, Call::top);
}

Command parse(std::string_view text) {
    Command command;
    // Kept exactly as given, since parsed_or_parse compares it to decide whether a stored command
    // can be reused.
    command.text = std::string(text);
    for (const std::string& branch : command_str_split(text, core::separator_concurrent))
        command.branches.push_back(parse_branch(branch));
    return command;
}

}  // namespace macro
