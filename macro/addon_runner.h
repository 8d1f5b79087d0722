#pragma once

// Runs an addon: an external program described by addons/<name>/init.ini.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace macro {

// Where an addon call finds its addon, how it starts the program and where its lines go. Empty
// members are the program's own: ADDONS_PATH, the published services' run_process (or the
// system's) and the message log.
struct AddonSurroundings {
    std::filesystem::path addons_dir;
    std::function<int(const std::vector<std::string>& args, const platform::LineCallback& on_line)>
        run_process;
    std::function<void(const std::string& line)> log;
};

// Reads addons/<addon_name>/init.ini (DEFAULT section: run_cmd, run_target), starts the target
// with `params` as its arguments (through run_cmd unless run_cmd is "exe"), logs every line the
// program prints as " Addon(<name>): <line>" as it arrives, and waits for the program to end.
// Returns its exit status, or 1 when the addon cannot be set up or started (reported in the log).
// The name must be one folder directly inside the addons folder, and run_target must stay inside
// that folder; anything else is refused before a program starts.
int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params);
int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params,
                         const AddonSurroundings& surroundings);

}  // namespace macro
