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

// Ends the process at once with `status`: nothing more of it runs, neither exit handlers nor
// static destructors nor (Windows) any library's detach code. The caller has flushed what must
// be written. (On Windows std::_Exit is ExitProcess: it stops the other threads wherever they
// are, then runs every library's detach code and static destructors, which hang on a lock a
// stopped thread held or trip over what it left half changed; under wine the Unix libraries'
// exit handlers follow.)
[[noreturn]] void end_process_now(int status);

}  // namespace platform
