#pragma once

#include <filesystem>
#include <string>

namespace core {

// Writes `text` to a new file beside `target`, flushes it to the disk and renames it over
// `target`, so a crash or a full disk never leaves a truncated file. The new file keeps the old
// one's permissions. Returns an empty string on success, else the reason; `target` is then
// untouched and no temporary file is left.
std::string replace_file_atomically(const std::filesystem::path& target, const std::string& text);

// Removes the temporary files that replace_file_atomically leaves beside `target` when the
// program is killed in the middle of a write (".<name>.tmp-<pid>-<n>"); nothing else. Failures
// are ignored: such a file is only clutter.
void remove_leftover_temp_files(const std::filesystem::path& target);

}  // namespace core
