#pragma once

// Keeps the program in step with the profiles file: a save by the user's editor reloads it.

#include <filesystem>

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

// Starts watching the profiles file's folder (not its sub-folders) for the rest of the run.
void start_file_watcher_thread();

// Reloads the profiles file, keeps the active profile when it still exists, saves the settings
// and restarts a running listener. UI thread.
void reload_macros_and_restart_if_listening();

// Called once the main window exists (after app::main_window_exists is set): a change noticed
// before then is reloaded now, so nothing the user saved during start-up is lost. Any thread.
void main_window_ready();

}  // namespace profiles
