/*
 * Collects log lines from any thread into one mutex-guarded list and answers questions about it.
 * The constructor installs an observer that timestamps and appends each line, and the destructor
 * removes it. A query sees the list as it stands at that moment, so two queries in a row may
 * differ while the program is still logging.
 */
#include "tests/support/log_capture.h"

#include "core/log.h"
#include "tests/support/poll.h"

namespace testing_support {

LogCapture::LogCapture() : LogCapture(nullptr) {}

LogCapture::LogCapture(std::function<void(const std::string&)> on_line) {
    // The observer holds its own reference to the shared list, not to this object, so a call still
    // running on another thread during destruction has a valid list to append to.
    core::set_log_observer(
        [shared = shared_, on_line = std::move(on_line)](const std::string& line) {
            // Taken before the callback, so a slow `on_line` does not shift the recorded time.
            const auto at = Clock::now();
            if (on_line)
                on_line(line);
            std::lock_guard lock(shared->mutex);
            shared->entries.push_back({at, line});
        });
}

LogCapture::~LogCapture() {
    core::set_log_observer(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::string> out;
    out.reserve(shared_->entries.size());
    for (const auto& entry : shared_->entries)
        out.push_back(entry.line);
    return out;
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries;
}

void LogCapture::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->entries.clear();
}

// The lock is held while `match` runs, so `match` must not call back into this object: the mutex
// is not recursive.
template <typename Match>
int LogCapture::count_if(Match match) const {
    std::lock_guard lock(shared_->mutex);
    int n = 0;
    for (const auto& entry : shared_->entries)
        n += match(entry.line) ? 1 : 0;
    return n;
}

int LogCapture::count(const std::string& text) const {
    return count_if([&](const std::string& l) { return l.find(text) != std::string::npos; });
}

int LogCapture::count_line(const std::string& line) const {
    return count_if([&](const std::string& l) { return l == line; });
}

int LogCapture::count_prefix(const std::string& prefix) const {
    return count_if([&](const std::string& l) { return l.starts_with(prefix); });
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

std::optional<std::size_t> LogCapture::find_line(const std::string& line, std::size_t from) const {
    std::lock_guard lock(shared_->mutex);
    // A `from` at or past the end finds nothing; pass the last result plus one to find the next
    // occurrence.
    for (std::size_t i = from; i < shared_->entries.size(); ++i) {
        if (shared_->entries[i].line == line)
            return i;
    }
    return std::nullopt;
}

std::vector<LogCapture::Clock::time_point> LogCapture::times_of(const std::string& line) const {
    std::lock_guard lock(shared_->mutex);
    std::vector<Clock::time_point> out;
    for (const auto& entry : shared_->entries) {
        if (entry.line == line)
            out.push_back(entry.at);
    }
    return out;
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds deadline) const {
    return poll_until([&] { return contains(text); }, deadline);
}

std::string LogCapture::text() const {
    std::string out;
    for (const auto& line : lines())
        out += line + "\n";
    return out;
}

}  // namespace testing_support
