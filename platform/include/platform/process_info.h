#pragma once

#include <filesystem>

namespace platform {

// The folder that holds the running program's executable file.
std::filesystem::path executable_dir();

}  // namespace platform
