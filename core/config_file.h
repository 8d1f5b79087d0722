#pragma once

// The program's own JSON files in its config folder (settings.json, options.json): reading their
// text and replacing them whole, in one way for both.

#include <filesystem>
#include <optional>
#include <string>

namespace core {

// The line end these files are written with: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr const char* kConfigLineEnd = "\r\n";
#else
inline constexpr const char* kConfigLineEnd = "\n";
#endif

// The file's text as UTF-8: UTF-8 as it is, other bytes in the system's code page where there
// is one (Windows). nullopt when the file does not exist. Any other failure throws
// std::runtime_error with the system's description and the path, or, for bytes that are
// neither, the first byte that is not UTF-8 and its position.
std::optional<std::string> read_config_file(const std::filesystem::path& path);

// Replaces the file with `text` atomically (replace_file_atomically); through a symbolic link
// the file it points to is replaced, not the link. Returns an empty string on success, else the
// reason; the file is then as it was.
std::string write_config_file(const std::filesystem::path& path, const std::string& text);

}  // namespace core
