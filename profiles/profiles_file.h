#pragma once

#include <filesystem>

#include "core/ordered_map.h"

namespace profiles {

// Reads the profiles file and returns every profile merged with "General"; an empty set when
// nothing usable was read (an unreadable file logs one FATAL ERROR line).
app::ProfileSet profile_macros(const std::filesystem::path& config_file_path);
app::ProfileSet profile_macros();  // PROFILES_FILE_PATH

}  // namespace profiles
