#pragma once

// Test doubles and helpers shared by the macro engine tests.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"

namespace macro_test {

// Every message the program logs while it is attached.
class LogRecorder {
  public:
    static std::shared_ptr<LogRecorder> attach() {
        auto recorder = std::make_shared<LogRecorder>();
        app::set_log_observer([recorder](const std::string& message) { recorder->add(message); });
        return recorder;
    }
    static void detach() { app::set_log_observer(nullptr); }

    void add(const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool contains(const std::string& line) const { return count(line) > 0; }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Polls the condition until it holds or the deadline passes; returns whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A text for a test's name: quoted, with control characters written as escapes.
inline std::string printable(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string executing(const std::string& text) {
    return " 🎮 Executing: " + text;
}
inline const std::string kComplete = " Command complete.";

}  // namespace macro_test
