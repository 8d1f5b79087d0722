#pragma once

#include <filesystem>
#include <string>

#include "core/ordered_map.h"

namespace profiles {

// Reads the profiles file and returns every profile merged with "General"; an empty set when
// nothing usable was read (an unreadable file logs one FATAL ERROR line).
app::ProfileSet profile_macros(const std::filesystem::path& config_file_path);
app::ProfileSet profile_macros();  // PROFILES_FILE_PATH
// The same, and when the set is empty `reason` says why, for a box's informative text: the
// reader's "line N: ..." text for a file it cannot read, or what is missing and how to add it.
app::ProfileSet profile_macros(const std::filesystem::path& config_file_path, std::string& reason);

}  // namespace profiles
