#pragma once

// The one owner of the values the user sets: the six settings of settings.json (their values are
// the atomics and published values of core/state.h) and the options of options.json. A value is
// changed through the owner: it sets the value, saves the file that holds it and tells the
// subscribers which value changed. What a change means elsewhere (a log line, a restart of the
// listener) is for the caller or a subscriber.
//
// Readers, on any thread: the settings' shared values (state.h), and options(), a snapshot that
// stays valid and unchanged for as long as it is held; a worker thread takes one when it needs
// the options (at the start of a listener, a macro, a key press) and keeps it for that piece of
// work. Changes and subscriptions: UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/setting.h"

namespace core {

// --- Reading ------------------------------------------------------------------------------------

// The options in force.
std::shared_ptr<const Options> options();

// --- Subscribing --------------------------------------------------------------------------------

// A subscription lasts as long as this object; destroying it ends it (also from inside a
// notification: a subscriber that is ended is not called any more).
class Subscription {
  public:
    Subscription() = default;
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    struct Entry;

  private:
    friend Subscription subscribe_all(std::function<void(Setting)> on_change);
    explicit Subscription(std::shared_ptr<Entry> entry);
    void end();
    std::shared_ptr<Entry> entry_;
};

// `on_change` runs on the UI thread after `which` has changed (its new value is in force and its
// file has been saved), once per change, in the order of the changes. A change that leaves a
// value as it was tells nobody.
[[nodiscard]] Subscription subscribe(Setting which, std::function<void()> on_change);
// The same for every value; `on_change` is told which one changed.
[[nodiscard]] Subscription subscribe_all(std::function<void(Setting)> on_change);

// --- Changing (UI thread) -----------------------------------------------------------------------

// Each sets its value; when the value differs from the one in force, settings.json is saved
// (a failure is logged: "Warning: Could not save settings to ...") and the subscribers are told.
// Returns whether the value changed. A caller whose save point does not depend on a change (a
// reload of the profiles, the update check) calls save_settings() when nothing changed.
bool set_mic_index(std::optional<int> index);
bool set_frames_per_buffer(int frames);
bool set_debounce_time(double seconds);
bool set_tos_accepted_version(const std::string& version);
bool set_update_postponed(std::int64_t seconds);

// The active profile is set by profile activation (profiles/activation.h), which sets its
// keyword map and grammar with it. When it has made another profile active at the user's wish
// (the profile dialog, a reload, a window rule), this saves settings.json and tells the
// subscribers of Setting::active_profile.
void commit_active_profile_change();

// Makes fitted(`wanted`) the options in force. When any member differs from the one in force,
// options.json is saved once (a failure is logged: "Warning: Could not save options to ...") and
// the subscribers of each member that changed are told, in the order of the file. Returns the
// members that changed.
std::vector<Setting> set_options(const Options& wanted);
// The same for a copy of the options in force as `edit` leaves it.
std::vector<Setting> change_options(const std::function<void(Options&)>& edit);

// --- The options file ---------------------------------------------------------------------------

// Reads OPTIONS_FILE_PATH into the options in force (telling no subscriber) and returns its
// warnings, one line each, for the caller to log where the user will see them. A missing file
// gives the defaults and no warning. Clears the temporary files a killed save left. Set-up.
std::vector<std::string> load_options();

// Puts the options back to their defaults, telling no subscriber (start-up, between tests).
void reset_options();

}  // namespace core
