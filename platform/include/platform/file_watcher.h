#pragma once

// Notification of changed files in one folder, delivered on a background thread.

#include <filesystem>
#include <functional>
#include <memory>

namespace platform {

// One changed entry of the watched folder.
struct FileChange {
    // The watched folder joined with the entry's name, exactly as the folder was given to
    // watch_folder ("./profiles.ini" when the folder was "."): make it absolute and normal
    // before comparing it with another path.
    std::filesystem::path path;
    // The entry is a folder (one moved into the watched folder; on Windows also a sub-folder that
    // the system reports as modified because its entries changed).
    bool is_directory = false;
};

// What happens to the watched folder itself.
enum class FolderEvent {
    // The folder left its path (moved away, renamed or deleted). Its files are not watched any
    // more; a folder that comes to the same path is watched in its place.
    gone,
    // A folder is at the watched path again and is watched now. Each file already in it is
    // reported once as changed (on_modified), since it may differ from the old folder's.
    followed,
    // The folder left its path and the watcher cannot follow it (the folder above it cannot be
    // watched, or went too): watching has ended.
    stopped,
};

// A running watch. Destroying it stops watching and ends its thread: the destructor waits for a
// notification being delivered to finish, and none is delivered after it returns. It must not be
// destroyed from inside its own on_modified.
class FolderWatcher {
  public:
    virtual ~FolderWatcher() = default;
};

// Watches one folder, not its sub-folders, and calls on_modified on the watcher's own thread once
// for each completed change of a file in it: a file closed after writing, or a file renamed/moved
// into the folder under its name (editors that save by writing a temporary file and renaming it
// over the old one). Creation without writing, deletion and renaming away are not reported.
// Throws std::runtime_error when the folder cannot be watched (it is missing, is not a folder,
// or the system refuses); what() names the folder.
//
// Changes made after watch_folder returns are all seen. Notifications come one at a time, in the
// order the changes happened; a temporary file written during a save is reported under its own
// name like any other file, so the caller picks the paths it cares about. An exception thrown by
// on_modified is dropped and watching goes on.
//
// Linux (inotify, close-after-write and moved-in events):
//   - a file opened for writing counts as written when it is closed, even if nothing was
//     written to it; so does a file created by opening it for writing (`touch`, an empty
//     `> file`). A file created without being opened for writing (a hard or symbolic link, a
//     folder) is not reported.
//   - two closes of the same file with no other change in the folder in between may reach the
//     watcher as one notification; there is always one after the last of them.
//   - should the system's event queue overflow, the changes in it are lost without notice.
// Windows (ReadDirectoryChangesW, last-write and file-name changes):
//   - the system reports "modified" for each piece of a write, "added" for a file created in or
//     moved into the folder from another folder, and "renamed" for the new name of a file renamed
//     within the folder (a save that writes a temporary file and moves it over the old one gives
//     one of the last two). Reports for the same path are merged: one notification is delivered
//     once 50 ms have passed without another report for that path (at the latest 1 s after the
//     first), so one save gives one notification. Merged reports still waiting when the watcher
//     is destroyed are dropped.
//   - a file created and closed without writing is therefore reported (as on Linux when it was
//     opened for writing).
//   - should the system's change buffer overflow, the changes in it are lost without notice.
//
// The watch follows the folder's path, not the folder: when the folder is moved away or deleted
// and another one is put at its path (`mv config config.old; cp -r config.old config`), the new
// one is watched, and on_folder (when given) hears of each step, on the watcher's thread, in
// order with the file notifications. Linux: the folder's own events (moved, deleted) and, in the
// folder above it, the creation or moving in of a folder of its name. Windows: the folder above
// it is watched for its folders' names.
std::unique_ptr<FolderWatcher> watch_folder(const std::filesystem::path& folder,
                                            std::function<void(const FileChange&)> on_modified,
                                            std::function<void(FolderEvent)> on_folder = nullptr);

}  // namespace platform
