#pragma once

#include <functional>
#include <string>

namespace app {

// The program's message log. Writes the message and a line break to standard output at once,
// in the calling thread; once a log area is attached, also posts the message to the UI thread
// to be appended there. Safe from any thread; never fails towards its caller.
void print_to_ui(const std::string& message);

// Attaches the log area: `append` runs on the UI thread, once per message, with the message as
// given. Messages logged before the log area is attached never reach it.
void attach_log_area(std::function<void(const std::string&)> append);
void detach_log_area();

// Tests: every message also goes to this observer, in the calling thread.
void set_log_observer(std::function<void(const std::string&)> observer);

}  // namespace app
