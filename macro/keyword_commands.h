#pragma once

// Keyword maps with their commands parsed: what the profiles hold beside their text (the text
// stays in core::MACROS_DATA and core::KEYWORD_MAP for the log lines and the recognizer's
// grammar), and the active profile's, which the listener starts its commands from.

#include <memory>
#include <string>

#include "core/ordered_map.h"
#include "core/published.h"
#include "macro/command.h"

namespace macro {

using CommandPtr = std::shared_ptr<const Command>;
// Keyword -> its command parsed, in profile order.
using KeywordCommands = core::OrderedMap<CommandPtr>;
// Profile name -> its keyword commands, in file order.
using ProfileCommands = core::OrderedMap<KeywordCommands>;

// Every profile's commands parsed, a command text that several entries share parsed once.
ProfileCommands parse_profiles(const core::ProfileSet& profiles);

// The command of `keyword` in `known` (nullptr: none) when it was parsed from `text`, else
// `text` parsed now.
CommandPtr parsed_or_parse(const KeywordCommands* known, const std::string& keyword,
                           const std::string& text);

// The active profile's commands. Profile activation publishes them just before
// core::KEYWORD_MAP, so a listener that sees a profile's keywords finds their commands.
extern core::Published<KeywordCommands> ACTIVE_COMMANDS;

// The command to start for a keyword the listener detected in its snapshot of
// core::KEYWORD_MAP, with the text that snapshot gives it: the active profile's, parsed when the
// profiles were read; the text is parsed now only when the active commands hold other text for
// the keyword (a keyword map published without its commands, or a profile that became active
// in the moment since the snapshot was taken).
CommandPtr active_command(const std::string& keyword, const std::string& text);

}  // namespace macro
