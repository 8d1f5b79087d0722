#pragma once

// Keeps the program in step with the profiles file: a save by the user's editor reloads it.

#include <filesystem>
#include <functional>
#include <future>

#include "profiles/profiles_file.h"

namespace platform {
struct FileChange;
}

namespace profiles {

// Receives the watcher's notifications (on the watcher's thread).
class ProfileChangeHandler {
  public:
    explicit ProfileChangeHandler(std::filesystem::path profiles_file);
    // Reacts to a completed change of the profiles file; anything else is ignored.
    void on_modified(const platform::FileChange& event);

  private:
    std::filesystem::path profiles_file_;
};

// Starts watching the profiles file's folder (not its sub-folders) for the rest of the run. A
// folder put in the place of the watched one is watched instead (its profiles file is reloaded
// then); the log tells each step, and when the folder cannot be followed.
void start_file_watcher_thread();

// Reloads the profiles file, keeps the active profile when it still exists, saves the settings
// and restarts a running listener. UI thread.
void reload_macros_and_restart_if_listening();

// What runs with the profiles every time they are read, beside what the program does with them
// (the profile check): for `at_start`, the profiles read at start, once the main window exists,
// and after every reload that read profiles, after its own lines. Runs on the UI thread. Set once,
// before the watcher starts. `lines_done` is ready once the lines the read set going elsewhere
// have been logged (a restarted listener's worker has closed its stream and said so); it is not
// valid when there are none. What the hook logs comes after them.
using ProfilesReadHook =
    std::function<void(const ProfilesRead& read, std::shared_future<void> lines_done)>;
void on_profiles_read(ProfilesReadHook hook, ProfilesRead at_start);

// Called once the main window exists (after core::main_window_exists is set): a change noticed
// before then is reloaded now, so nothing the user saved during start-up is lost. Any thread.
void main_window_ready();

}  // namespace profiles
