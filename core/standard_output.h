#pragma once

// The program's standard output. Lines are queued and written by a writer thread of their own,
// in the order they were queued, so a reader that stops reading (a pipe nobody drains, a
// terminal on hold) holds up no other thread. The queue is bounded: while the output is stuck
// and the queue is full, further lines are dropped and counted, and once the queue takes lines
// again a line says how many were left out there.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace core {

// What waits for standard output at most: this many lines, and this many bytes behind the
// oldest line (so a line longer than that still goes out).
inline constexpr std::size_t kStandardOutputQueuedLines = 10000;
inline constexpr std::size_t kStandardOutputQueuedBytes = 1024 * 1024;
// What the writer hands to the system in one write at most (besides the queue: taken out of it).
inline constexpr std::size_t kStandardOutputWriteBytes = 64 * 1024;

// Whose lines they are. What addons print may fill at most three quarters of the queue, so an
// addon that floods its output never keeps the program's own lines out of standard output.
enum class OutputSource { program, addon };

// Queues `line` and a line break for standard output. Safe from any thread; never waits for the
// output and never fails towards its caller.
void print_to_standard_output(const std::string& line);
// The same for several lines at once: no line of another thread comes between them.
void print_lines_to_standard_output(const std::vector<std::string>& lines,
                                    OutputSource source = OutputSource::program);

// Waits until every line queued so far has been written, or until the output has taken nothing
// for `stalled_for` (it is stuck); true when all was written. A count of dropped lines not yet
// told is queued first. For the program's ending and for tests.
bool flush_standard_output(std::chrono::milliseconds stalled_for);

// The line that tells how many lines were dropped.
std::string dropped_lines_text(std::size_t dropped);

}  // namespace core
