#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace core {

// The program's message log. Queues the message and a line break for standard output (written
// in order by a thread of its own, so an output nobody reads holds up no caller: see
// core/standard_output.h); once a log area is attached, also queues the message for the UI
// thread, where it is appended in order: the log area gets every line, also those standard
// output had to drop. Lines reach the UI in
// batches: one task drains the queue, a bounded amount at a time, so a flood of lines neither
// floods the event loop nor holds up input. Safe from any thread; never fails towards its caller.
void print_to_ui(const std::string& message);
// The same for a line an addon printed: on standard output it takes second place to the
// program's own lines (core::OutputSource::addon).
void print_addon_output_to_ui(const std::string& message);

// Holds back every message the calling thread logs while it lives and logs them together when it
// ends, as one block: no message of another thread comes between them, on standard output or in
// the log area. Blocks nest (the outermost one logs). For the program's multi-line sequences
// (the listener's announcement, the stop lines, the profile check's report).
class LogBlock {
  public:
    LogBlock();
    ~LogBlock();
    LogBlock(const LogBlock&) = delete;
    LogBlock& operator=(const LogBlock&) = delete;

  private:
    std::vector<std::string> held_;  // the outermost block's
};

// A message longer than this many characters is cut for the log area (standard output and the
// observer get it whole).
inline constexpr std::size_t kLogAreaMessageChars = 2000;

// The text the log area shows for `message`: the message itself, or its first
// kLogAreaMessageChars characters followed by "… [N more characters]". Bytes that are not
// UTF-8 count one character each.
std::string log_area_text(const std::string& message);

// Attaches the log area: `append` runs on the UI thread, once per message, in the order the
// messages were logged, with the message as log_area_text gives it. Messages logged before the
// log area is attached never reach it; neither do those still queued when it is detached.
void attach_log_area(std::function<void(const std::string&)> append);
void detach_log_area();

// Tests: how many messages wait for the log area (appended by drain tasks still to run).
std::size_t messages_queued_for_log_area();

// Tests: every message also goes to this observer, in the calling thread.
void set_log_observer(std::function<void(const std::string&)> observer);

}  // namespace core
