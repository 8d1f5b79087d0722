#pragma once

#include <functional>
#include <string>

class QWidget;

namespace terms_updates {

// Opens a download address in the browser; throws std::runtime_error on failure.
using UrlOpener = std::function<void(const std::string&)>;

// Shows "Brenvale - Update", offering `download_url`, and returns at once (start-up does not
// wait for the user). The window belongs to `main_window` and blocks input to it while open;
// it deletes itself when closed. "Download New Version" and "Remind me in 10 days" postpone the
// next check and save the settings, "Close" and the window's close control change nothing.
// UI thread.
QWidget* show_update_window(QWidget* main_window, const std::string& download_url,
                            UrlOpener opener);

}  // namespace terms_updates
