#include "tests/support/log_capture.h"

#include "core/log.h"
#include "tests/support/poll.h"

namespace testing_support {

LogCapture::LogCapture() {
    app::set_log_observer([shared = shared_](const std::string& line) {
        std::lock_guard lock(shared->mutex);
        shared->lines.push_back(line);
    });
}

LogCapture::~LogCapture() {
    app::set_log_observer(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines;
}

void LogCapture::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.clear();
}

int LogCapture::count(const std::string& text) const {
    std::lock_guard lock(shared_->mutex);
    int n = 0;
    for (const auto& line : shared_->lines)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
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
