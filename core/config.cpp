/*
 * Holds the options and the list of subscribers, and carries out changes of user values in a fixed
 * order: the new value is in force first, then its file is saved, then the subscribers are told.
 * Settings live in shared values elsewhere and are saved by save_settings; the options are one
 * snapshot here that is replaced whole. Announcements run on the UI thread or are posted to it,
 * and work from a copy of the subscriber list. load_options and reset_options replace the snapshot
 * without telling anyone.
 */
#include "core/config.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/atomic_file.h"
#include "core/config_file.h"
#include "core/log.h"
#include "core/post.h"
#include "core/published.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/utf8.h"

namespace core {

struct Subscription::Entry {
    std::optional<Setting> which;  // nullopt: every value
    std::function<void(Setting)> on_change;
    // Cleared when the subscription ends; a notification round under way checks it, since its
    // copied list may still hold the entry.
    std::atomic<bool> alive{true};
};

namespace {

// Replaced whole, not edited in place, so a reader keeps an unchanged snapshot from before a
// change.
Published<Options> g_options;

std::mutex g_subscribers_mutex;
std::vector<std::shared_ptr<Subscription::Entry>> g_subscribers;

void tell_subscribers(Setting which) {
    // Callbacks run from this copy with the mutex free, so a subscriber may subscribe or end a
    // subscription without locking the mutex twice; the shared pointers keep each entry alive
    // through the round.
    std::vector<std::shared_ptr<Subscription::Entry>> told;
    {
        std::lock_guard lock(g_subscribers_mutex);
        for (const auto& entry : g_subscribers) {
            if (!entry->which || *entry->which == which)
                told.push_back(entry);
        }
    }
    for (const auto& entry : told) {
        if (!entry->alive)
            continue;
        // A subscriber that throws is logged, and the rest are still told.
        try {
            entry->on_change(which);
        } catch (const std::exception& e) {
            print_to_ui(std::string("ERROR: Applying the change of ") + setting_name(which) +
                        " failed: " + e.what());
        } catch (...) {
            print_to_ui(std::string("ERROR: Applying the change of ") + setting_name(which) +
                        " failed.");
        }
    }
}

// On the UI thread now; from another thread through a post (without an event loop object, as in
// a test of the core alone, at once).
void announce(Setting which) {
    if (on_ui_thread() || !post_to_ui(0, [which] { tell_subscribers(which); }))
        tell_subscribers(which);
}

void save_options() {
    const auto& path = paths().OPTIONS_FILE_PATH;
    // An empty reason means success. After a failure the new options stay in force and a warning
    // is printed.
    std::string reason;
    try {
        reason = write_config_file(path, options_file_text(*g_options.load()));
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (!reason.empty())
        print_to_ui("Warning: Could not save options to " + platform::path_utf8(path) + ": " +
                    reason);
}

// Sets a settings value held in an atomic; saves and tells when it changed.
template <typename T, typename V>
bool set_setting(T& shared, V value, Setting which) {
    // The load and the store are two steps, which relies on changes coming from the UI thread
    // alone.
    if (shared.load() == value)
        return false;
    shared = value;
    save_settings();
    announce(which);
    return true;
}

}  // namespace

const char* setting_name(Setting setting) {
    switch (setting) {
        case Setting::mic_index:
            return "mic_index";
        case Setting::buffer_size:
            return "buffer_size";
        case Setting::debounce_time:
            return "debounce_time";
        case Setting::active_profile:
            return "active_profile";
        case Setting::tos_accepted_version:
            return "tos_accepted_version";
        case Setting::update_postponed:
            return "update_postponed";
        case Setting::ignore_other_speech:
            return "ignore_other_speech";
        case Setting::push_to_talk:
            return "push_to_talk";
        case Setting::push_to_talk_key:
            return "push_to_talk_key";
        case Setting::push_to_talk_release_delay:
            return "push_to_talk_release_delay";
        case Setting::window_profiles:
            return "window_profiles";
        case Setting::key_press_time:
            return "key_press_time";
        case Setting::start_listening_at_launch:
            return "start_listening_at_launch";
    }
    // There is no default case, so a compiler can warn about an enumerator left out above; this
    // line serves values outside the list.
    return "";
}

// Depends on the declaration order of Setting: the options must stand from ignore_other_speech on,
// the values of settings.json before it.
bool in_options_file(Setting setting) {
    return setting >= Setting::ignore_other_speech;
}

std::span<const Setting> option_settings() {
    // static because the returned span does not own the array; a plain local one would be gone on
    // return.
    static constexpr Setting kOptions[] = {
        Setting::ignore_other_speech,        Setting::push_to_talk,    Setting::push_to_talk_key,
        Setting::push_to_talk_release_delay, Setting::window_profiles, Setting::key_press_time,
        Setting::start_listening_at_launch,
    };
    return kOptions;
}

std::shared_ptr<const Options> options() {
    return g_options.load();
}

// --- Subscriptions ------------------------------------------------------------------------------

Subscription::Subscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}

Subscription::~Subscription() {
    end();
}

Subscription::Subscription(Subscription&& other) noexcept : entry_(std::move(other.entry_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The old subscription ends here, or its callback would stay in the list with no owner to
        // end it.
        end();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void Subscription::end() {
    if (!entry_)
        return;
    // Set before the entry leaves the list: a round that has already copied the entry skips it.
    entry_->alive = false;
    std::lock_guard lock(g_subscribers_mutex);
    std::erase(g_subscribers, entry_);
    entry_.reset();
}

Subscription subscribe_all(std::function<void(Setting)> on_change) {
    auto entry = std::make_shared<Subscription::Entry>();
    entry->on_change = std::move(on_change);
    {
        std::lock_guard lock(g_subscribers_mutex);
        g_subscribers.push_back(entry);
    }
    return Subscription(std::move(entry));
}

Subscription subscribe(Setting which, std::function<void()> on_change) {
    Subscription subscription = subscribe_all([which, on_change = std::move(on_change)](Setting s) {
        if (s == which)
            on_change();
    });
    return subscription;
}

// --- Changes ------------------------------------------------------------------------------------

bool set_mic_index(std::optional<int> index) {
    return set_setting(MIC_INDEX, index, Setting::mic_index);
}

bool set_frames_per_buffer(int frames) {
    return set_setting(frames_per_buffer, frames, Setting::buffer_size);
}

bool set_debounce_time(double seconds) {
    return set_setting(DEBOUNCE_TIME, seconds, Setting::debounce_time);
}

bool set_update_postponed(std::int64_t seconds) {
    return set_setting(UPDATE_POSTPONED, seconds, Setting::update_postponed);
}

bool set_tos_accepted_version(const std::string& version) {
    if (TOS_ACCEPTED_VERSION.get() == version)
        return false;
    TOS_ACCEPTED_VERSION.store(version);
    save_settings();
    announce(Setting::tos_accepted_version);
    return true;
}

// Compares nothing: each call saves and announces, so the caller decides whether there was a
// change.
void commit_active_profile_change() {
    save_settings();
    announce(Setting::active_profile);
}

std::vector<Setting> set_options(const Options& wanted) {
    Options next = fitted(wanted);
    // Compared after fitting, so a wish that comes out equal to the options in force writes no
    // file and tells nobody.
    std::vector<Setting> changed = changed_options(*g_options.load(), next);
    if (changed.empty())
        return changed;
    g_options.store(std::move(next));
    save_options();
    for (Setting which : changed)
        announce(which);
    return changed;
}

std::vector<Setting> change_options(const std::function<void(Options&)>& edit) {
    // Works on a copy: the snapshot in force is const and may be held by other threads.
    Options next = *g_options.load();
    edit(next);
    return set_options(next);
}

// --- The options file ---------------------------------------------------------------------------

std::vector<std::string> load_options() {
    const auto& path = paths().OPTIONS_FILE_PATH;
    remove_leftover_temp_files(path);
    OptionsRead read = read_options_file(path);
    g_options.store(std::move(read.options));
    // A member of a local is not moved implicitly on return, hence the std::move.
    return std::move(read.warnings);
}

// Only the value in memory changes; the options file is left as it is.
void reset_options() {
    g_options.store(Options{});
}

}  // namespace core
