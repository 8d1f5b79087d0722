#include "ui/editor_launch.h"

#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/error_box.h"
#include "core/post.h"
#include "core/services.h"
#include "core/state.h"
#include "platform/desktop_open.h"
#include "platform/utf8.h"

namespace ui {

namespace {

void post_error_box(std::string title, std::string text, std::string details = {}) {
    core::post_to_ui(
        0, [title = std::move(title), text = std::move(text), details = std::move(details)] {
            core::show_error_box(title, text, details);
        });
}

}  // namespace

void open_profiles_file_in_editor() {
    std::thread([file = core::paths().PROFILES_FILE_PATH] {
        try {
            // The opener depends on the system: the shell's default action on Windows, open on
            // macOS, xdg-open elsewhere.
            const auto services = core::services();
            if (services->open_file)
                services->open_file(file);
            else
                platform::open_file(file);
        } catch (const platform::OpenNotFound&) {
            post_error_box("File Error",
                           "Profiles file not found at: " + platform::path_utf8(file));
        } catch (const std::exception& e) {
            // The user can still open the file by hand: the box says where it is.
            post_error_box("Open Error", std::string("Could not open profiles.ini: ") + e.what(),
                           "The file is at: " + platform::path_utf8(file));
        }
    }).detach();
}

}  // namespace ui
