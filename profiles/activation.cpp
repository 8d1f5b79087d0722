/*
 * Switches the program to a profile: the commands, the keyword map, the grammar and the name are
 * each published in a shared value. The bare switch is activate_profile; change_active_profile
 * wraps it with the save, the log line and the listener's update. Commands handed to
 * use_parsed_commands beforehand are reused where their text still matches.
 */
#include "profiles/activation.h"

#include "core/config.h"
#include "core/json.h"
#include "core/log.h"
#include "core/published.h"
#include "core/state.h"
#include "listener/listening.h"

namespace profiles {

namespace {
core::Published<std::function<void(const std::string&)>> g_label_view;
core::Published<macro::ProfileCommands> g_parsed;
}  // namespace

std::string grammar_string(const core::KeywordMap& keywords) {
    std::string out = "[";
    bool first = true;
    for (const auto& [keyword, command] : keywords) {
        if (!first)
            out += ", ";
        first = false;
        core::append_json_string(out, keyword);
    }
    out += "]";
    return out;
}

std::string choose_profile(const core::ProfileSet& profiles, const std::string& wanted) {
    if (profiles.contains(wanted))
        return wanted;
    // front() needs at least one profile, so an empty set falls through to the placeholder name.
    if (!profiles.empty())
        return profiles.front().first;
    return core::NO_PROFILE;
}

void activate_profile(const std::string& name) {
    // The keyword pointer below points into this snapshot, so the snapshot has to stay held until
    // the call has ended.
    auto profiles = core::MACROS_DATA.load();
    const core::KeywordMap* keywords = profiles->get(name);
    // A name without a profile activates an empty map, which makes the grammar "[]".
    activate_profile(name, keywords != nullptr ? *keywords : core::KeywordMap{});
}

void use_parsed_commands(macro::ProfileCommands commands) {
    g_parsed.store(std::move(commands));
}

void activate_profile(const std::string& name, const core::KeywordMap& keywords) {
    const auto parsed = g_parsed.load();
    const macro::KeywordCommands* known = parsed->get(name);
    macro::KeywordCommands commands;
    for (const auto& [keyword, command] : keywords)
        commands.append(keyword, macro::parsed_or_parse(known, keyword, command));

    // A copy, so that it can be moved into KEYWORD_MAP; the grammar has to be built before that
    // move.
    core::KeywordMap active = keywords;
    core::ACTIVE_PROFILE_NAME.store(name);
    core::GRAMMAR_STRING.store(grammar_string(active));
    // The commands first: a listener that sees the new keywords finds them.
    macro::ACTIVE_COMMANDS.store(std::move(commands));
    core::KEYWORD_MAP.store(std::move(active));
    if (auto view = g_label_view.load(); *view)
        (*view)("Active Profile: " + name);
}

bool change_active_profile(const std::string& name, const core::KeywordMap& keywords,
                           ListenerUpdate update) {
    // Only the names are compared: changed keywords under the active name are not taken up here. A
    // reload calls activate_profile directly for that reason.
    if (name == core::ACTIVE_PROFILE_NAME.get())
        return false;
    activate_profile(name, keywords);
    core::commit_active_profile_change();
    core::print_to_ui("Profile updated to: " + name + " (" + std::to_string(keywords.size()) +
                      " commands)");
    if (core::is_listening) {
        if (update == ListenerUpdate::restart)
            listener::restart_listener();
        else
            listener::hear_new_keywords();
    }
    return true;
}

void set_profile_label_view(std::function<void(const std::string&)> view) {
    g_label_view.store(std::move(view));
}

}  // namespace profiles
