#pragma once

// The active profile: its keywords make up the recognizer's grammar and are the only ones the
// listener looks for.

#include <functional>
#include <string>

#include "core/ordered_map.h"
#include "macro/keyword_commands.h"

namespace profiles {

// The keywords as a JSON array in ASCII: ["jump", "go left"]; [] for none.
std::string grammar_string(const core::KeywordMap& keywords);

// The wanted name if `profiles` holds it, else its first profile, else "NO PROFILE".
std::string choose_profile(const core::ProfileSet& profiles, const std::string& wanted);

// The commands of the profiles last read, parsed (ProfilesRead::commands): activation takes a
// keyword's command from here when its text is the one being activated, and parses the text
// otherwise (a profile set stored by hand). Start-up and every reload set them before they
// activate a profile. UI thread.
void use_parsed_commands(macro::ProfileCommands commands);

// Makes `name` (a profile of MACROS_DATA, or "NO PROFILE") the active profile: sets
// ACTIVE_PROFILE_NAME, macro::ACTIVE_COMMANDS, KEYWORD_MAP and GRAMMAR_STRING and updates the
// label. A section that is really named "NO PROFILE" is an ordinary profile: the name is looked
// up first. A running listener keeps its recognizer until it is restarted or told of the new
// keywords (listener::hear_new_keywords). UI thread.
void activate_profile(const std::string& name);
// The same with the keyword map given: for a caller that works on its own snapshot of the
// profiles (the profile dialog), not on MACROS_DATA.
void activate_profile(const std::string& name, const core::KeywordMap& keywords);

// How a running listener takes up the keywords of a profile made active at the user's wish.
enum class ListenerUpdate {
    restart,  // stopped, and started again 750 ms later (listener::restart_listener)
    swap,     // a new recognizer on the open stream (listener::hear_new_keywords)
};

// Makes `name` the active profile at the user's wish (the profile dialog, a window rule), with
// its keyword map `keywords`: unless it is the active profile already, activates it, saves
// settings.json (core::commit_active_profile_change), logs "Profile updated to: {name} ({count}
// commands)" and has a running listener take up its keywords as `update` says. Returns whether
// the active profile changed. UI thread.
bool change_active_profile(const std::string& name, const core::KeywordMap& keywords,
                           ListenerUpdate update);

// The main window's active-profile label; gets "Active Profile: {name}" on the UI thread.
void set_profile_label_view(std::function<void(const std::string&)> view);

}  // namespace profiles
