#pragma once

// A command of the macro language as data: the tree macro::parse (macro/parse.h) makes of its
// text once, which the runner (macro/executor.h) carries out and the profile check's dry run
// (macro/dry_run.h) walks.
//
// A node is one call of the language's rules: a step, a repeated item, or the top of a macro
// thread. It keeps the text the " 🎮 Executing: " line shows and one form: a control word, a
// sequence of steps, typed text, held keys, a pause, a repeat block, an addon call, a key or
// chord, or a step that fails when it is reached, with its message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace macro {

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// Seconds as a command writes them: the number, or why the text is none. A repeat block reads
// its delays only where it uses them, so a bad one is reported there, not before.
struct Seconds {
    double value = 0.0;
    std::string error;  // empty when the text is a number

    bool ok() const { return error.empty(); }
};

enum class ControlWord { stop, cancel, pause, resume };

// How a repeat block's error message begins; the reason follows.
inline constexpr std::string_view kRepeatError =
    " Error: Invalid repeat: function values. Check syntax. ";

namespace form {

// "<stop>", "<cancel>", "<pause>" or "<resume>", alone in its step.
struct Control {
    ControlWord word;
};

// Steps separated by ",": each is preceded by a plain 0.1 s wait.
struct Sequence {
    std::vector<NodePtr> steps;
};

// "type:TEXT": the text as written after "type:".
struct Type {
    std::string text;
};

// "hold:SECONDS:KEY+KEY": the key names in lower case, trimmed. A negative duration is refused
// only when the sleep starts (a pending cancel skips it), so it is kept as written.
struct Hold {
    double seconds = 0.0;
    std::vector<std::string> keys;
};

// "wait:SECONDS".
struct Wait {
    double seconds = 0.0;
};

// "repeat:COUNT:DELAY:LAST DELAY:(SEQUENCE)". A sequence of several "<||>" branches has no
// items: each pass starts every branch on a macro thread of its own, as the command
// "repeat:COUNT:DELAY:0:(BRANCH)" with the count and the delay as written.
struct Repeat {
    std::int64_t count = 0;
    Seconds delay;       // after every item
    Seconds last_delay;  // after every pass
    std::vector<NodePtr> items;
    std::vector<NodePtr> branches;
};

// "addon:NAME:(ARG, ARG...)".
struct Addon {
    std::string name;
    std::vector<std::string> args;
};

// A key, or several joined by "+" pressed as one chord: names in lower case, trimmed; never
// empty. The keyboard backend decides which names it knows.
struct Keys {
    std::vector<std::string> names;
};

// A hold, pause or repeat block whose text is no such form: when reached, the message is logged
// and the step ends, without " Command complete." for a command that is only this step.
struct Rejected {
    std::string message;
};

// An addon call without exactly a name and an argument group: when reached, the reason ends
// the repeat block it stands in (the block's error message) or else the whole command
// (" Error: Command stopped: ...").
struct Malformed {
    std::string reason;
};

}  // namespace form

using Form = std::variant<form::Control, form::Sequence, form::Type, form::Hold, form::Wait,
                          form::Repeat, form::Addon, form::Keys, form::Rejected, form::Malformed>;

struct Node {
    // The text as " 🎮 Executing: " shows it: trimmed, its escapes as they came in.
    std::string shown;
    // The form's text, its escapes resolved: the step a failure is told against (empty for a
    // sequence, whose failures belong to its steps, and for a control word).
    std::string step;
    Form form;
};

// A keyword's command: its text as the profiles file gives it, and its "<||>" branches, each
// the top of a macro thread of its own.
struct Command {
    std::string text;
    std::vector<NodePtr> branches;
};

}  // namespace macro
