#include "core/standard_output.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/standard_output.h"

namespace core {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable lines_waiting;  // the writer waits here
    std::condition_variable progress;       // flush_standard_output waits here
    std::deque<std::string> lines;          // each with its line break
    std::size_t bytes = 0;
    std::size_t dropped = 0;    // since the last count was told
    std::uint64_t queued = 0;   // lines queued so far
    std::uint64_t written = 0;  // of them, lines handed to the system so far
    bool writer_started = false;
};

// Never destroyed: the writer may still be blocked in a write when the process ends.
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

void push(Queue& q, std::string text) {
    q.bytes += text.size();
    q.lines.push_back(std::move(text));
    ++q.queued;
}

// Queues the count of dropped lines, if any. Called with the mutex held.
void push_dropped_count(Queue& q) {
    if (q.dropped == 0)
        return;
    push(q, dropped_lines_text(q.dropped) + "\n");
    q.dropped = 0;
}

void write_lines() {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.lines_waiting.wait(lock, [&] { return !q.lines.empty(); });
        std::string batch;
        std::size_t taken = 0;
        while (!q.lines.empty() && (batch.empty() || batch.size() + q.lines.front().size() <=
                                                         kStandardOutputWriteBytes)) {
            batch += q.lines.front();
            q.bytes -= q.lines.front().size();
            q.lines.pop_front();
            ++taken;
        }
        lock.unlock();
        // A closed output loses the lines there; the log area still has them.
        platform::write_to_standard_output(batch);
        lock.lock();
        q.written += taken;
        q.progress.notify_all();
    }
}

// Starts the writer on the first line. Called with the mutex held.
void start_writer(Queue& q) {
    if (q.writer_started)
        return;
    std::thread(write_lines).detach();
    q.writer_started = true;
}

}  // namespace

std::string dropped_lines_text(std::size_t dropped) {
    return "Warning: Standard output was not being read: " + std::to_string(dropped) +
           (dropped == 1 ? " line was" : " lines were") + " left out here.";
}

void print_to_standard_output(const std::string& line) {
    print_lines_to_standard_output({line});
}

void print_lines_to_standard_output(const std::vector<std::string>& lines, OutputSource source) {
    const bool addon = source == OutputSource::addon;
    const std::size_t most_lines =
        addon ? kStandardOutputQueuedLines / 4 * 3 : kStandardOutputQueuedLines;
    const std::size_t most_bytes =
        addon ? kStandardOutputQueuedBytes / 4 * 3 : kStandardOutputQueuedBytes;
    try {
        Queue& q = queue();
        std::lock_guard lock(q.mutex);
        for (const std::string& line : lines) {
            // The oldest line does not count towards the bytes: one longer than the bound goes
            // out with the lines behind it.
            const std::size_t behind_oldest =
                q.lines.empty() ? 0 : q.bytes - q.lines.front().size();
            if (!q.lines.empty() &&
                (q.lines.size() >= most_lines || behind_oldest + line.size() + 1 > most_bytes)) {
                ++q.dropped;
                continue;
            }
            push_dropped_count(q);
            push(q, line + "\n");
        }
        start_writer(q);
        q.lines_waiting.notify_one();
    } catch (...) {
        // Standard output is the last place to report a failure; it must never throw.
    }
}

bool flush_standard_output(std::chrono::milliseconds stalled_for) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.dropped != 0) {
        push_dropped_count(q);
        start_writer(q);
        q.lines_waiting.notify_one();
    }
    const std::uint64_t target = q.queued;
    for (;;) {
        if (q.written >= target)
            return true;
        const std::uint64_t before = q.written;
        // Each wait ends when a write finishes; the output is stuck when none does for that long.
        if (!q.progress.wait_for(lock, stalled_for, [&] { return q.written != before; }))
            return false;
    }
}

}  // namespace core
