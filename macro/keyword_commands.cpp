/*
 * Parses the keyword texts of all profiles ahead of use and hands out a stored command only while
 * its text still matches, parsing anew otherwise.
 */
#include "macro/keyword_commands.h"

#include <unordered_map>
#include <utility>

#include "macro/parse.h"

namespace macro {

core::Published<KeywordCommands> ACTIVE_COMMANDS;

ProfileCommands parse_profiles(const core::ProfileSet& profiles) {
    std::unordered_map<std::string, CommandPtr> parsed;
    ProfileCommands out;
    for (const auto& [profile, keywords] : profiles) {
        KeywordCommands commands;
        for (const auto& [keyword, text] : keywords) {
            // A text not met before gets a null pointer here; later keywords with that text share
            // the one const Command.
            CommandPtr& command = parsed[text];
            if (!command)
                command = std::make_shared<const Command>(parse(text));
            commands.append(keyword, command);
        }
        out.append(profile, std::move(commands));
    }
    return out;
}

CommandPtr parsed_or_parse(const KeywordCommands* known, const std::string& keyword,
                           const std::string& text) {
    if (known != nullptr) {
        if (const CommandPtr* command = known->get(keyword);
            command && *command && (*command)->text == text)
            return *command;
    }
    return std::make_shared<const Command>(parse(text));
}

CommandPtr active_command(const std::string& keyword, const std::string& text) {
    // The temporary from load() lives until the call returns, so the raw pointer stays usable
    // throughout the lookup.
    return parsed_or_parse(ACTIVE_COMMANDS.load().get(), keyword, text);
}

}  // namespace macro
