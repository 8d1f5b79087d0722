#pragma once

// The parser of the command language: text in, command tree (macro/command.h) out, once, where
// the runner and the profile check's dry run used to cut and read the text every time.
//
// Command language, one command per line, steps separated by ",":
//   <stop> <cancel> <pause> <resume>   control words, alone in their step
//   type:TEXT                          types TEXT, 0.06 s between characters
//   hold:SECONDS:KEY+KEY...            holds the keys down for SECONDS
//   wait:SECONDS                       a pause that a <cancel> cuts short
//   repeat:COUNT:DELAY:LAST:(SEQ)      runs SEQ COUNT times; SEQ may hold "<||>" branches
//   addon:NAME:(ARG, ARG...)           runs an external addon program
//   KEY or KEY+KEY...                  presses a key, or a chord
// "<||>" separates branches that run side by side, each on its own macro thread. Parentheses
// keep separators inside them whole.
//
// One escape: "\," is a comma that does not separate steps (it was once also written
// "[SEP_TEMP_PLACEHOLDER_92332]", which still reads the same). Each level of the tree resolves
// it once, where it cuts its text into steps: inside a repeat block's sequence and an addon's
// argument group, which are cut after their step was read, it separates like a plain comma.
// The character U+E000 in a command stands for the separator of whichever cut meets it.
//
// The parser never fails: a step that cannot run becomes a node that reports its message when
// it is reached, so every message comes at the moment the language's rules reach it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/command.h"

namespace macro {

// Where a text stands in a command, which decides how it is read.
enum class Call {
    // An item of a repeat block: a sequence in it is cut into steps.
    nested,
    // A step already cut out of a sequence: not cut again.
    step,
    // The top of a macro thread's command.
    top,
};

// A keyword's command: cut at "<||>", each branch read as the top of a macro thread.
Command parse(std::string_view text);

// One text read as `call` reads it (parse_branch: as the top of a macro thread).
NodePtr parse_call(std::string_view text, Call call);
NodePtr parse_branch(std::string_view text);

// The control word the trimmed text is exactly, or nothing ("<Cancel>" and "<pause> x" are none).
std::optional<ControlWord> control_word(std::string_view text);

// --- The parser's parts -----------------------------------------------------------------------

// Cuts a command at every `separator` (non-empty, any length) that is not inside parentheses.
// Each piece is trimmed; the result always holds at least one piece.
std::vector<std::string> command_str_split(std::string_view command, std::string_view separator);

// A text cut into steps: at every "," outside parentheses that is not escaped; the escapes are
// resolved in the steps, which are trimmed.
std::vector<std::string> split_steps(std::string_view text);

// The text with every escaped comma written as ",".
std::string resolve_escapes(std::string_view text);

// Reads digits with single underscores between them from `text` at `pos`, appending the digits
// (without the underscores) to `out` and moving `pos` past them. False when no digit was read.
bool read_digits(std::string_view text, std::size_t& pos, std::string& out);

// A decimal number: optional sign, digits with an optional fraction (or a fraction alone),
// optional exponent, underscores between digits, white space around; also inf, infinity and
// nan in any letter case. Values beyond the range of a double become infinite or zero. Nothing
// when the text is no such number.
std::optional<double> parse_decimal(std::string_view text);

// A whole number with optional sign, underscores between digits, white space around. Counts
// beyond the 64-bit range are held at its ends. Nothing when the text is no such number.
std::optional<std::int64_t> parse_count(std::string_view text);

}  // namespace macro
