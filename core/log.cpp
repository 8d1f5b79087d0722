#include "core/log.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/post.h"
#include "core/published.h"
#include "core/standard_output.h"
#include "platform/utf8.h"

namespace core {

namespace {
using Sink = std::function<void(const std::string&)>;
Published<Sink> g_log_area;
Published<Sink> g_observer;

// Lines on their way to the log area, oldest first. One drain task is pending while it is not
// empty.
std::mutex g_queue_mutex;
std::deque<std::string> g_queue;

// The log area keeps only its newest lines; older queued messages would be dropped on display
// anyway (each message is at least one line), so the queue keeps no more than this.
constexpr std::size_t kQueuedMessagesKept = 10000;
// What one drain task appends at most, so input and painting get their turn between batches.
constexpr std::size_t kDrainMessages = 500;
constexpr std::size_t kDrainBytes = 256 * 1024;

// The lines held back by the calling thread's outermost open LogBlock (they live in the block),
// and how deeply blocks are nested. Thread-local data here is plain: MinGW frees a thread's
// thread-local storage at its end before it runs the destructors of the objects in it, so a
// thread-local object with a destructor would free dangling pointers there.
thread_local std::vector<std::string>* t_held = nullptr;
thread_local int t_block_depth = 0;

// Keeps whole blocks whole: one writer at a time, from its first line to its last, into the
// standard output's queue and the log area's. Neither waits for anything while it is held.
std::mutex g_log_block_mutex;

void drain_to_log_area() {
    std::vector<std::string> batch;
    bool more = false;
    {
        std::lock_guard lock(g_queue_mutex);
        std::size_t bytes = 0;
        while (!g_queue.empty() && batch.size() < kDrainMessages && bytes < kDrainBytes) {
            bytes += g_queue.front().size();
            batch.push_back(std::move(g_queue.front()));
            g_queue.pop_front();
        }
        more = !g_queue.empty();
    }
    auto area = g_log_area.load();
    if (*area) {
        for (const std::string& message : batch)
            (*area)(message);
    }
    if (more && !post_to_ui(0, drain_to_log_area)) {
        std::lock_guard lock(g_queue_mutex);
        g_queue.clear();
    }
}

void clear_queue() {
    std::lock_guard lock(g_queue_mutex);
    g_queue.clear();
}

}  // namespace

std::string log_area_text(const std::string& message) {
    std::size_t at = 0;
    std::size_t shown = 0;
    while (at < message.size() && shown < kLogAreaMessageChars) {
        char32_t cp = 0;
        const std::size_t length = platform::utf8_sequence(message, at, &cp);
        at += length == 0 ? 1 : length;
        ++shown;
    }
    if (at >= message.size())
        return message;
    std::size_t rest = 0;
    for (std::size_t i = at; i < message.size();) {
        char32_t cp = 0;
        const std::size_t length = platform::utf8_sequence(message, i, &cp);
        i += length == 0 ? 1 : length;
        ++rest;
    }
    return message.substr(0, at) + "… [" + std::to_string(rest) + " more characters]";
}

namespace {

// Logs the messages as one block, in order.
void log_lines(std::vector<std::string> messages, OutputSource source = OutputSource::program) {
    try {
        std::lock_guard write_lock(g_log_block_mutex);
        print_lines_to_standard_output(messages, source);
        if (auto observer = g_observer.load(); *observer) {
            for (const std::string& message : messages)
                (*observer)(message);
        }
        if (!*g_log_area.load())
            return;
        bool was_empty = false;
        {
            std::lock_guard lock(g_queue_mutex);
            was_empty = g_queue.empty();
            for (const std::string& message : messages) {
                g_queue.push_back(log_area_text(message));
                if (g_queue.size() > kQueuedMessagesKept)
                    g_queue.pop_front();
            }
        }
        if (was_empty && !post_to_ui(0, drain_to_log_area))
            clear_queue();
    } catch (...) {
        // The log is the last place to report a failure; it must never throw.
    }
}

}  // namespace

void print_to_ui(const std::string& message) {
    if (t_held != nullptr) {
        try {
            t_held->push_back(message);
            return;
        } catch (...) {
            // Held back or not, the message is logged.
        }
    }
    log_lines({message});
}

void print_addon_output_to_ui(const std::string& message) {
    if (t_held != nullptr) {
        print_to_ui(message);  // held with the block's other lines
        return;
    }
    log_lines({message}, OutputSource::addon);
}

LogBlock::LogBlock() {
    if (t_block_depth++ == 0)
        t_held = &held_;
}

LogBlock::~LogBlock() {
    if (--t_block_depth > 0)
        return;
    t_held = nullptr;
    if (!held_.empty())
        log_lines(std::move(held_));
}

void attach_log_area(std::function<void(const std::string&)> append) {
    clear_queue();
    g_log_area.store(std::move(append));
}
void detach_log_area() {
    g_log_area.store(nullptr);
    clear_queue();
}
std::size_t messages_queued_for_log_area() {
    std::lock_guard lock(g_queue_mutex);
    return g_queue.size();
}
void set_log_observer(std::function<void(const std::string&)> observer) {
    g_observer.store(std::move(observer));
}

}  // namespace core
