#pragma once

// The program a process runs, as a user names it: the file name of its executable.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The program of process `pid` from /proc: its executable's file name ("xterm"); for a Windows
// program that wine runs, the Windows program's file name ("spacetrader.exe"). Empty when the
// process is gone or cannot be looked at.
std::string program_of_process(std::int64_t pid);

// The rule program_of_process applies to what /proc says: `exe` is the target of /proc/PID/exe
// (" (deleted)" appended when the file was replaced since), `cmdline` the NUL-separated contents
// of /proc/PID/cmdline, `comm` /proc/PID/comm (the kernel's name, at most 15 bytes). The
// executable's file name, else the file name of the first argument, else comm; wine's loaders
// (wine, wine64, wine-preloader, wine64-preloader) give way to their first argument, which wine
// sets to the Windows path of the program ("C:\\windows\\system32\\notepad.exe").
std::string program_name_from(std::string_view exe, std::string_view cmdline,
                              std::string_view comm);

}  // namespace platform
