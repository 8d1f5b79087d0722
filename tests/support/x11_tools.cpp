#include "tests/support/x11_tools.h"

#include <thread>

#include "app/text.h"
#include "tests/support/program_runner.h"

namespace testing_support {

std::optional<std::string> wait_for_window(int pid, const std::string& title,
                                           std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        std::string out = run_command({"xdotool", "search", "--onlyvisible", "--pid",
                                       std::to_string(pid), "--name", "^" + title + "$"},
                                      &status);
        std::string id = app::trim(out.substr(0, out.find('\n')));
        if (status == 0 && !id.empty())
            return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling interval
    }
    return std::nullopt;
}

bool press_key_in_window(const std::string& window_id, const std::string& key) {
    // A window that was just mapped may not take the focus yet: try again until it does.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = -1;
    while (status != 0 && std::chrono::steady_clock::now() < until) {
        run_command({"xdotool", "windowfocus", "--sync", window_id}, &status);
        if (status != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // retry interval
    }
    if (status != 0)
        return false;
    run_command({"xdotool", "key", "--clearmodifiers", key}, &status);
    return status == 0;
}

}  // namespace testing_support
