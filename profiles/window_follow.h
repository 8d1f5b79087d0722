#pragma once

// Profiles that follow the window in front: the window rules applied to each window of another
// program that comes to the front, and that window handed to whoever waits for the next one (the
// Options dialog's "Take From Window").

#include <functional>
#include <memory>

#include "core/services.h"
#include "platform/focused_window.h"

namespace profiles {

// What a window that came to the front did.
enum class FollowOutcome {
    own_window,       // one of the program's own windows: no rule applies to it
    no_rule,          // no rule matches it: the active profile stays
    already_active,   // the first rule that matches it names the active profile
    missing_profile,  // that rule names a profile the profiles file does not have: nothing changes
    switched,         // that rule's profile became the active profile
};

// Applies the window rules in force (core::options()->window_profiles) to `window`, which has just
// come to the front: the first rule that matches it (rule_for_window) makes its profile active as
// if it were chosen in "Select Profile" (change_active_profile: the label, settings.json and the
// line "Profile updated to: {name} ({count} commands)"), after one line that names the window and
// the rule; a running listener swaps its recognizer instead of restarting. A rule that names a
// profile MACROS_DATA does not have changes nothing; one warning line says so the first time the
// rule is met after the profiles were read. UI thread.
FollowOutcome follow_front_window(const platform::FocusedWindow& window);

// The window as core::Services::watch_next_front_window hands it on: the program's file name, the
// class (X11: WM_CLASS's class part, else its instance name) and the title.
core::FrontWindow front_window(const platform::FocusedWindow& window);

// Joins the focused-window watcher to the program. Copies share one follower.
class FrontWindowFollower {
  public:
    FrontWindowFollower();

    // Any thread (the watcher's): posts `window` to the UI thread. There, unless it is one of the
    // program's own windows, the window rules follow it (follow_front_window, once the main
    // window exists) and each `deliver` waiting for the next window gets it, once.
    void window_to_front(const platform::FocusedWindow& window) const;

    // UI thread: `deliver` gets the next window of another program that comes to the front, once,
    // on the UI thread (what core::Services::watch_next_front_window does).
    void deliver_next(std::function<void(const core::FrontWindow&)> deliver) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace profiles
