#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "core/ordered_map.h"
#include "macro/keyword_commands.h"

namespace profiles {

// Where a keyword's entry is written: its section ("General", "DEFAULT" or the profile's own)
// and the line of its key.
struct EntryPlace {
    std::string section;
    std::size_t line = 0;
};

// The profiles as profile_macros gives them, the same profiles with every command parsed, and
// for each profile where each of its keywords is written.
struct ProfilesRead {
    core::ProfileSet profiles;
    macro::ProfileCommands commands;
    std::map<std::string, std::unordered_map<std::string, EntryPlace>> places;
};

// profile_macros with the parsed commands and the places of the keywords.
ProfilesRead read_profiles(const std::filesystem::path& config_file_path, std::string& reason);

// Reads the profiles file and returns every profile merged with "General"; an empty set when
// nothing usable was read (an unreadable file logs one FATAL ERROR line).
core::ProfileSet profile_macros(const std::filesystem::path& config_file_path);
core::ProfileSet profile_macros();  // PROFILES_FILE_PATH
// The same, and when the set is empty `reason` says why, for a box's informative text: the
// reader's "line N: ..." text for a file it cannot read, or what is missing and how to add it.
core::ProfileSet profile_macros(const std::filesystem::path& config_file_path, std::string& reason);

}  // namespace profiles
