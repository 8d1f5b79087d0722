#include "macro/addon_runner.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "core/log.h"
#include "core/state.h"
#include "ini/ini.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace macro {

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text in this program, on every system.
// Why the name does not name one folder directly inside the addons folder, if it does not.
std::optional<std::string> addon_name_problem(const std::string& addon_name,
                                              const fs::path& addons_dir) {
    const bool plain = !addon_name.empty() && addon_name != "." && addon_name != ".." &&
                       addon_name.find_first_of("/\\") == std::string::npos &&
                       addon_name.find('\0') == std::string::npos &&
                       !platform::path_from_utf8(addon_name).has_root_path();
    if (plain)
        return std::nullopt;
    return "'" + addon_name + "' is not the name of a folder in " + platform::path_utf8(addons_dir);
}

}  // namespace

int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params) {
    return handle_addon_command(addon_name, params,
                                AddonLauncher{core::paths().ADDONS_PATH, platform::run_process,
                                              core::print_addon_output_to_ui},
                                core::print_to_ui);
}

int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params,
                         const AddonLauncher& launcher,
                         const std::function<void(const std::string& line)>& log) {
    auto refuse = [&](const std::string& error) {
        log(" Addon error: Invalid data for addon " + addon_name + ", error: " + error);
        return 1;
    };
    auto cannot_run = [&](const std::string& error) {
        log(" Could not run addon " + addon_name + ", error: " + error + ".");
        return 1;
    };

    const fs::path& addons_dir = launcher.folder;
    if (auto problem = addon_name_problem(addon_name, addons_dir))
        return refuse(*problem);
    const fs::path addon_dir = addons_dir / platform::path_from_utf8(addon_name);
    const fs::path config_path = addon_dir / "init.ini";

    // Only the two values the runner uses are expanded: a "%" elsewhere in the description (in
    // a text for people, say) does not matter.
    std::optional<std::string> run_cmd;
    std::optional<std::string> run_target;
    try {
        std::optional<ini::IniDocument> doc = ini::read_ini_file(config_path);
        if (!doc)
            return refuse(" Configuration file not found at: " + platform::path_utf8(config_path));
        run_cmd = ini::resolved_value(*doc, "DEFAULT", "run_cmd");
        run_target = ini::resolved_value(*doc, "DEFAULT", "run_target");
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (!run_cmd)
        return cannot_run("run_cmd is missing in " + platform::path_utf8(config_path));
    if (!run_target)
        return refuse("run_target is missing in " + platform::path_utf8(config_path));

    // The target is the addon's folder joined with run_target as written (run_cmd may name any
    // program anyway).
    std::vector<std::string> args;
    if (*run_cmd != "exe")
        args.push_back(*run_cmd);
    args.push_back(platform::path_utf8(addon_dir / platform::path_from_utf8(*run_target)));
    args.insert(args.end(), params.begin(), params.end());

    try {
        const auto& output = launcher.output_log ? launcher.output_log : log;
        return launcher.run(
            args, [&](const std::string& line) { output(" Addon(" + addon_name + "): " + line); });
    } catch (const std::exception& e) {
        return cannot_run(e.what());
    }
}

}  // namespace macro
