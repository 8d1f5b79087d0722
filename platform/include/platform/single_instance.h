#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace platform {

// Takes the one-instance lock of `folder` (the program's resource folder) and holds it until the
// process ends, however it ends: the system lets go of it when the process goes, so a crashed
// instance never leaves it taken. The lock is named after the folder's full path and is no file
// in it: it holds however the folder's files and sub-folders are moved, replaced or copied back.
// Returns false when another running process holds it. When the lock cannot be set up at all,
// returns true: the program then runs without the guard.
//
// While the lock is held, `on_called` runs on a thread of the lock's own each time a later start
// calls this instance (call_running_instance); that start waits until it returns.
//
// Linux: a listening local socket in the abstract namespace (no file), which only processes of
// the same user may call; Windows: a named mutex and two named events.
bool take_single_instance_lock(const std::filesystem::path& folder,
                               std::function<void()> on_called);

// Calls the instance that holds the lock of `folder` (see take_single_instance_lock), lets it
// take the foreground (the user has just started the program, so bringing its window forward is
// the user's doing), and waits until its on_called has returned, at most `deadline`. True when
// it answered in time.
bool call_running_instance(const std::filesystem::path& folder, std::chrono::milliseconds deadline);

}  // namespace platform
