#include "profiles/hot_reload.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "core/config.h"
#include "core/error_box.h"
#include "core/log.h"
#include "core/post.h"
#include "core/settings.h"
#include "core/state.h"
#include "listener/listening.h"
#include "platform/file_watcher.h"
#include "profiles/activation.h"
#include "profiles/profiles_file.h"

namespace profiles {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReloadErrorTitle = "Reload Error";

std::unique_ptr<platform::FolderWatcher> g_watcher;  // lives for the whole run
std::atomic<bool> g_reload_pending{false};
// Set once before the watcher starts; read on the UI thread and the watcher's.
ProfilesReadHook g_profiles_read_hook;
std::shared_ptr<const ProfilesRead> g_read_at_start;
std::atomic<bool> g_start_read_pending{false};

// If the absolute path cannot be worked out, the path is normalised as given instead of throwing.
std::string absolute_text(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal().string();
}

}  // namespace

ProfileChangeHandler::ProfileChangeHandler(fs::path profiles_file)
    : profiles_file_(std::move(profiles_file)) {}

void ProfileChangeHandler::on_modified(const platform::FileChange& event) {
    if (event.is_directory || absolute_text(event.path) != absolute_text(profiles_file_))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    core::print_to_ui("\n🔔 File change detected: " + profiles_file_.filename().string() +
                      ". Reloading configuration...");
    // Marked first, then taken by whichever side sees the main window: this thread when it
    // exists now, or start-up once it exists. The window may appear at any moment in between;
    // either way the change is reloaded exactly once.
    g_reload_pending = true;
    if (core::main_window_exists)
        main_window_ready();
}

void on_profiles_read(ProfilesReadHook hook, ProfilesRead at_start) {
    g_profiles_read_hook = std::move(hook);
    g_read_at_start = std::make_shared<const ProfilesRead>(std::move(at_start));
    g_start_read_pending = true;
}

void main_window_ready() {
    if (g_start_read_pending.exchange(false)) {
        core::post_to_ui(0, [] {
            if (g_profiles_read_hook)
                g_profiles_read_hook(*g_read_at_start, {});
        });
    }
    if (g_reload_pending.exchange(false))
        core::post_to_ui(0, reload_macros_and_restart_if_listening);
}

void start_file_watcher_thread() {
    fs::path folder = core::paths().PROFILES_FILE_PATH.parent_path();
    if (folder.empty())
        folder = ".";
    auto handler = std::make_shared<ProfileChangeHandler>(core::paths().PROFILES_FILE_PATH);
    // A folder put in place of the watched one (a copy of it, a backup put back) is watched in its
    // place; the log says so, and says when the watcher cannot follow.
    const std::string shown = folder.string();
    auto on_folder = [shown](platform::FolderEvent event) {
        switch (event) {
            case platform::FolderEvent::gone:
                core::print_to_ui("Warning: The folder " + shown +
                                  " was moved or deleted. Waiting for a folder at that place.");
                break;
            case platform::FolderEvent::followed:
                core::print_to_ui("File watcher started on the new folder: " + shown);
                break;
            case platform::FolderEvent::stopped:
                core::print_to_ui("Warning: Stopped watching " + shown +
                                  " for changes: it was moved or deleted. Saves of the profiles "
                                  "file are not reloaded until the program is started again.");
                break;
        }
    };
    try {
        g_watcher = platform::watch_folder(
            folder, [handler](const platform::FileChange& event) { handler->on_modified(event); },
            on_folder);
    } catch (const std::exception& e) {
        core::print_to_ui("Warning: Could not watch " + folder.string() +
                          " for changes: " + e.what());
        return;
    }
    core::print_to_ui("File watcher started on directory: " + folder.string());
}

void reload_macros_and_restart_if_listening() {
    const std::string remembered = core::ACTIVE_PROFILE_NAME.get();
    std::string reason;
    ProfilesRead read = read_profiles(core::paths().PROFILES_FILE_PATH, reason);
    core::ProfileSet loaded = read.profiles;
    if (loaded.empty()) {
        core::print_to_ui("ERROR: Reload failed. profiles.ini is likely empty or corrupt.");
        if (core::main_window_exists) {
            // One box however many saves fail: each replaces the text of the open one.
            core::show_error_box(kReloadErrorTitle,
                                 "Could not reload profiles.ini. Check the file syntax.", reason,
                                 core::BoxOrigin::background);
        }
        return;
    }
    // The file reads again: a box of an earlier failed reload has nothing more to say.
    core::close_error_box(kReloadErrorTitle);
    std::string chosen = choose_profile(loaded, remembered);
    core::MACROS_DATA.store(std::move(loaded));
    use_parsed_commands(read.commands);
    activate_profile(chosen);
    // Saved also when the profile stays: the reload itself is a save point.
    if (chosen != remembered)
        core::commit_active_profile_change();
    else
        core::save_settings();
    core::print_to_ui("Configuration reloaded. Active Profile: " + chosen + " (" +
                      std::to_string(core::KEYWORD_MAP.load()->size()) + " commands)");
    std::shared_future<void> lines_done;
    if (core::is_listening) {
        core::print_to_ui("Restarting listener to apply new macros...");
        lines_done = listener::last_worker_end();
        listener::restart_listener();
    }
    if (g_profiles_read_hook)
        g_profiles_read_hook(read, lines_done);
}

}  // namespace profiles
