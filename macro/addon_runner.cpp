#include "macro/addon_runner.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "core/log.h"
#include "core/services.h"
#include "core/state.h"
#include "ini/ini.h"
#include "platform/process.h"

namespace macro {

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text in this program, on every system.
fs::path path_from_text(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Why the name does not name one folder directly inside the addons folder, if it does not.
std::optional<std::string> addon_name_problem(const std::string& addon_name) {
    const bool plain = !addon_name.empty() && addon_name != "." && addon_name != ".." &&
                       addon_name.find_first_of("/\\") == std::string::npos &&
                       addon_name.find('\0') == std::string::npos &&
                       !path_from_text(addon_name).has_root_path();
    if (plain)
        return std::nullopt;
    return "'" + addon_name + "' is not the name of a folder in " +
           path_text(app::paths().ADDONS_PATH);
}

}  // namespace

int handle_addon_command(const std::string& addon_name, const std::vector<std::string>& params) {
    auto refuse = [&](const std::string& error) {
        app::print_to_ui(" Addon error: Invalid data for addon " + addon_name +
                         ", error: " + error);
        return 1;
    };
    auto cannot_run = [&](const std::string& error) {
        app::print_to_ui(" Could not run addon " + addon_name + ", error: " + error + ".");
        return 1;
    };

    if (auto problem = addon_name_problem(addon_name))
        return refuse(*problem);
    const fs::path addon_dir = app::paths().ADDONS_PATH / path_from_text(addon_name);
    const fs::path config_path = addon_dir / "init.ini";

    // Only the two values the runner uses are expanded: a "%" elsewhere in the description (in
    // a text for people, say) does not matter.
    std::optional<std::string> run_cmd;
    std::optional<std::string> run_target;
    try {
        std::optional<profiles::IniDocument> doc = profiles::read_ini_file(config_path);
        if (!doc)
            return refuse(" Configuration file not found at: " + path_text(config_path));
        run_cmd = profiles::resolved_value(*doc, "DEFAULT", "run_cmd");
        run_target = profiles::resolved_value(*doc, "DEFAULT", "run_target");
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (!run_cmd)
        return cannot_run("run_cmd is missing in " + path_text(config_path));
    if (!run_target)
        return refuse("run_target is missing in " + path_text(config_path));

    // The target is the addon's folder joined with run_target as written (run_cmd may name any
    // program anyway).
    std::vector<std::string> args;
    if (*run_cmd != "exe")
        args.push_back(*run_cmd);
    args.push_back(path_text(addon_dir / path_from_text(*run_target)));
    args.insert(args.end(), params.begin(), params.end());

    try {
        const auto services = app::services();
        decltype(services->run_process) run = services->run_process;
        if (!run)
            run = platform::run_process;
        return run(args, [&](const std::string& line) {
            app::print_to_ui(" Addon(" + addon_name + "): " + line);
        });
    } catch (const std::exception& e) {
        return cannot_run(e.what());
    }
}

}  // namespace macro
