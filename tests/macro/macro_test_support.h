#pragma once

// Test doubles and helpers shared by the macro engine tests.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/keyboard.h"

namespace macro_test {

// A keyboard that records "down:x", "up:x" and "type:text" events. It refuses the names "" and
// "foo" like a backend refuses names it does not know, and can be told to refuse one more key
// going down, one key coming up, or typing.
class FakeKeyboard : public platform::Keyboard {
  public:
    void key_down(const std::string& name) override {
        std::lock_guard lock(mutex_);
        if (name.empty() || name == "foo") {
            throw platform::KeyboardError("unknown key name '" + name + "'");
        }
        if (name == fail_down_)
            throw platform::KeyboardError("key '" + name + "' refused");
        events_.push_back("down:" + name);
        held_.insert(name);
    }
    void key_up(const std::string& name) override {
        std::lock_guard lock(mutex_);
        if (name.empty() || name == "foo") {
            throw platform::KeyboardError("unknown key name '" + name + "'");
        }
        if (name == fail_up_)
            throw platform::KeyboardError("key '" + name + "' refused");
        events_.push_back("up:" + name);
        if (auto it = held_.find(name); it != held_.end())
            held_.erase(it);
    }
    void press(const std::string& name) override {
        key_down(name);
        key_up(name);
    }
    void chord(const std::vector<std::string>& names) override {
        std::vector<std::string> down;
        try {
            for (const auto& name : names) {
                key_down(name);
                down.push_back(name);
            }
        } catch (...) {
            for (auto it = down.rbegin(); it != down.rend(); ++it)
                key_up(*it);
            throw;
        }
        for (auto it = down.rbegin(); it != down.rend(); ++it)
            key_up(*it);
    }
    void type_text(const std::string& text, double delay_seconds) override {
        std::lock_guard lock(mutex_);
        if (fail_typing_)
            throw platform::KeyboardError("typing refused");
        events_.push_back("type:" + text);
        last_typing_delay_ = delay_seconds;
    }
    void release_all() override {
        std::lock_guard lock(mutex_);
        ++release_all_calls_;
        for (const auto& name : held_)
            events_.push_back("up:" + name);
        held_.clear();
    }

    void fail_down_on(std::string name) {
        std::lock_guard lock(mutex_);
        fail_down_ = std::move(name);
    }
    void fail_up_on(std::string name) {
        std::lock_guard lock(mutex_);
        fail_up_ = std::move(name);
    }
    void fail_typing() {
        std::lock_guard lock(mutex_);
        fail_typing_ = true;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }
    std::multiset<std::string> held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    int release_all_calls() const {
        std::lock_guard lock(mutex_);
        return release_all_calls_;
    }
    double last_typing_delay() const {
        std::lock_guard lock(mutex_);
        return last_typing_delay_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::multiset<std::string> held_;
    // A name no command produces: "+" always splits key names.
    std::string fail_down_ = "+";
    std::string fail_up_ = "+";
    bool fail_typing_ = false;
    int release_all_calls_ = 0;
    double last_typing_delay_ = -1.0;
};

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
