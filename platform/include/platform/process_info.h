#pragma once

#include <filesystem>

namespace platform {

// The folder that holds the running program's executable file.
std::filesystem::path executable_dir();

// The running program's executable file itself.
std::filesystem::path executable_path();

// For a throwaway child process that may crash on purpose: a crash ends it without a core file
// or a crash report window, so only its exit status tells.
void quiet_crashes();

}  // namespace platform
