#pragma once

#include <filesystem>

namespace platform {

// Takes the one-instance lock named by `lock_file` and holds it until the process ends, however
// it ends: the system lets go of it when the process goes, so a crashed instance never leaves it
// taken. Returns false when another running process holds it. Linux: an exclusive flock on
// `lock_file` (created when missing, its folder must exist); Windows: a named mutex whose name
// comes from `lock_file`'s full path, no file is created. When the lock cannot be set up at all
// (a read-only folder), returns true: the program then runs without the guard.
bool take_single_instance_lock(const std::filesystem::path& lock_file);

}  // namespace platform
