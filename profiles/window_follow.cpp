#include "profiles/window_follow.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/post.h"
#include "core/state.h"
#include "profiles/activation.h"
#include "profiles/window_rules.h"

namespace profiles {

namespace {

// The rules whose missing profile was told, for the profiles read last (UI thread).
struct MissingTold {
    const core::ProfileSet* profiles = nullptr;
    std::set<std::pair<std::string, std::string>> rules;
};
MissingTold g_missing_told;

// "'key recorder' (program pilotgame, class key_recorder/KeyRecorder)": what the window says of
// itself, its empty texts left out.
std::string described(const platform::FocusedWindow& window) {
    std::string about;
    auto add = [&about](const std::string& part) { about += (about.empty() ? "" : ", ") + part; };
    if (!window.program.empty())
        add("program " + window.program);
    std::string window_class = window.class_name;
    if (!window.class_group.empty())
        window_class += (window_class.empty() ? "" : "/") + window.class_group;
    if (!window_class.empty())
        add("class " + window_class);
    const std::string title = window.title.empty() ? "(no title)" : "'" + window.title + "'";
    return about.empty() ? title : title + " (" + about + ")";
}

// Whether the missing profile of `rule` is to be told now: once per rule for the profiles read.
bool first_time_missing(const WindowRule& rule, const core::ProfileSet* profiles) {
    if (g_missing_told.profiles != profiles)
        g_missing_told = {profiles, {}};
    return g_missing_told.rules.insert({rule.match, rule.profile}).second;
}

}  // namespace

FollowOutcome follow_front_window(const platform::FocusedWindow& window) {
    if (window.own_process)
        return FollowOutcome::own_window;
    const auto options = core::options();
    const WindowRule* rule = rule_for_window(options->window_profiles, window);
    if (rule == nullptr)
        return FollowOutcome::no_rule;
    const std::string active = core::ACTIVE_PROFILE_NAME.get();
    if (rule->profile == active)
        return FollowOutcome::already_active;
    const auto profiles = core::MACROS_DATA.load();
    const core::KeywordMap* keywords = profiles->get(rule->profile);
    if (keywords == nullptr) {
        if (first_time_missing(*rule, profiles.get())) {
            core::print_to_ui("Warning: The window rule '" + rule->match + "' names the profile '" +
                              rule->profile + "', which " +
                              core::paths().PROFILES_FILE_PATH.filename().string() +
                              " does not have; the active profile stays '" + active + "'.");
        }
        return FollowOutcome::missing_profile;
    }
    core::LogBlock lines;
    core::print_to_ui("Window in front: " + described(window) + " matches the window rule '" +
                      rule->match + "'");
    change_active_profile(rule->profile, *keywords, ListenerUpdate::swap);
    return FollowOutcome::switched;
}

core::FrontWindow front_window(const platform::FocusedWindow& window) {
    return {window.program, window.class_group.empty() ? window.class_name : window.class_group,
            window.title};
}

struct FrontWindowFollower::Shared {
    std::vector<std::function<void(const core::FrontWindow&)>> waiting;  // UI thread
};

FrontWindowFollower::FrontWindowFollower() : shared_(std::make_shared<Shared>()) {}

void FrontWindowFollower::window_to_front(const platform::FocusedWindow& window) const {
    core::post_to_ui(0, [shared = shared_, window] {
        if (window.own_process)
            return;
        if (core::main_window_exists)
            follow_front_window(window);
        auto waiting = std::move(shared->waiting);
        shared->waiting.clear();
        const core::FrontWindow front = front_window(window);
        for (const auto& deliver : waiting)
            deliver(front);
    });
}

void FrontWindowFollower::deliver_next(
    std::function<void(const core::FrontWindow&)> deliver) const {
    shared_->waiting.push_back(std::move(deliver));
}

}  // namespace profiles
