#pragma once

// The active profile: its keywords make up the recognizer's grammar and are the only ones the
// listener looks for.

#include <functional>
#include <string>

#include "core/ordered_map.h"

namespace profiles {

// The keywords as a JSON array in ASCII: ["jump", "go left"]; [] for none.
std::string grammar_string(const app::KeywordMap& keywords);

// The wanted name if `profiles` holds it, else its first profile, else "NO PROFILE".
std::string choose_profile(const app::ProfileSet& profiles, const std::string& wanted);

// Makes `name` (a profile of MACROS_DATA, or "NO PROFILE") the active profile: sets
// ACTIVE_PROFILE_NAME, KEYWORD_MAP and GRAMMAR_STRING and updates the label. A section that is
// really named "NO PROFILE" is an ordinary profile: the name is looked up first. A running
// listener keeps its recognizer until it is restarted. UI thread.
void activate_profile(const std::string& name);
// The same with the keyword map given: for a caller that works on its own snapshot of the
// profiles (the profile dialog), not on MACROS_DATA.
void activate_profile(const std::string& name, const app::KeywordMap& keywords);

// The main window's active-profile label; gets "Active Profile: {name}" on the UI thread.
void set_profile_label_view(std::function<void(const std::string&)> view);

}  // namespace profiles
