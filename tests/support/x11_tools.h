#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

// Id of a window of process `pid` whose title is exactly `title` on the test display, once one
// appears; nothing when the deadline passes or the process ends first.
std::optional<std::string> wait_for_window(int pid, const std::string& title,
                                           std::chrono::milliseconds deadline);

// Gives a window the keyboard focus and types a key into it through XTest (xdotool).
bool press_key_in_window(const std::string& window_id, const std::string& key);

}  // namespace testing_support
