#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// The file to open does not exist.
class OpenNotFound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Opens a web address in the default browser (a new window or tab where the browser allows).
// Returns once the request is handed to the system; throws std::runtime_error when it cannot be
// handed over (for instance when the opener program is missing).
void open_url(const std::string& url);

// Opens a file with the system's default application (Windows: the shell's default action;
// macOS: the program open; other systems: xdg-open, each with the path as its one argument).
// Does not wait for the application. Throws OpenNotFound when the file does not exist, and
// std::runtime_error on any other failure, a missing opener program included; the error's text
// says what went wrong.
void open_file(const std::filesystem::path& file);

// "Windows", "Darwin" or "Linux" (the kernel's name on other systems): the operating system, as
// the opener chooses by it.
std::string system_name();

}  // namespace platform
