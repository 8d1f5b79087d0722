#pragma once

#include <functional>

namespace platform {

// Calls `handler` once, on a background thread of its own, when the system asks the program to
// end (Linux: SIGTERM, SIGINT or SIGHUP, as at log-out or Ctrl+C in a terminal; Windows: the
// console's close or Ctrl+C). Later requests are ignored, so a second Ctrl+C does not cut off
// the orderly ending. Install it once.
void on_termination_request(std::function<void()> handler);

// Makes a write to a closed pipe or socket (standard output read by a program that has ended)
// fail with an error instead of ending the process (Linux: SIGPIPE is ignored; Windows has no
// such signal). Call once at start, before other threads exist.
void keep_running_on_broken_pipe();

}  // namespace platform
