#pragma once

// Runs an addon: an external program described by addons/<name>/init.ini.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace macro {

// Where addon calls find their addons and how they start an addon's program.
struct AddonLauncher {
    std::filesystem::path folder;  // the addons folder
    // Runs a program, handing over its output line by line; returns its exit status.
    std::function<int(const std::vector<std::string>& args, const platform::LineCallback& on_line)>
        run = platform::run_process;
    // Where the lines the addon prints go; empty: the log the command is given.
    std::function<void(const std::string& line)> output_log;
};

// Reads <addons folder>/<addon_name>/init.ini (DEFAULT section: run_cmd, run_target), starts the
// target with `params` as its arguments (through run_cmd unless run_cmd is "exe"), logs every
// line the program prints as " Addon(<name>): <line>" as it arrives, and waits for the program
// to end. Returns its exit status, or 1 when the addon cannot be set up or started (reported in
// the log). The name must be one folder directly inside the addons folder: anything else is
// refused before a program starts. run_target is not checked: it is joined to the addon's folder
// as written, so it may name a file in a sub-folder, and through ".." or an absolute path also a
// file outside the folder (run_cmd may name any program anyway).
int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params,
                         const AddonLauncher& launcher,
                         const std::function<void(const std::string& line)>& log);
// The same in the program's addons folder (ADDONS_PATH), with the system's process launch and
// the message log.
int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params);

}  // namespace macro
