/*
 * Logs key events in memory instead of sending them, and can be told to refuse chosen keys. The
 * log and the failure table share log_mutex_, separate from the base's event lock, so a test can
 * read or wait on the log while another thread is pressing keys.
 */
#include "platform/recording_keyboard.h"

#include <utility>

namespace platform {

RecordingKeyboard::RecordingKeyboard(KeyPacing pacing) : KeyboardBase(pacing) {}

// The release has to happen here: once the base destructor runs, send_key no longer reaches this
// class and the log is gone.
RecordingKeyboard::~RecordingKeyboard() {
    try {
        release_all();
    } catch (const KeyboardError&) {
        // Nothing more can be done for a key that refuses to come up.
    }
}

std::vector<std::string> RecordingKeyboard::events() const {
    std::lock_guard lock(log_mutex_);
    return events_;
}

std::vector<std::string> RecordingKeyboard::take_events() {
    std::lock_guard lock(log_mutex_);
    return std::exchange(events_, {});
}

bool RecordingKeyboard::wait_for_events(std::size_t count,
                                        std::chrono::milliseconds deadline) const {
    std::unique_lock lock(log_mutex_);
    return log_changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
}

void RecordingKeyboard::fail_key_down(const std::string& name, const std::string& message) {
    const KeyDef& key = lookup_key(name);
    std::lock_guard lock(log_mutex_);
    failures_[&key] = message.empty() ? "the system refused key '" + name + "'" : message;
}

void RecordingKeyboard::clear_failures() {
    std::lock_guard lock(log_mutex_);
    failures_.clear();
}

void RecordingKeyboard::note(std::string event) {
    std::lock_guard lock(log_mutex_);
    events_.push_back(std::move(event));
    // Wakes every waiter, since each may be waiting for a different count.
    log_changed_.notify_all();
}

void RecordingKeyboard::send_key(const KeyDef& key, const std::string& name, bool down) {
    // The inner scope frees log_mutex_ before note() locks it again; holding it across that call
    // would deadlock. Releases skip the failure table.
    if (down) {
        std::lock_guard lock(log_mutex_);
        auto failure = failures_.find(&key);
        if (failure != failures_.end())
            throw KeyboardError(failure->second);
    }
    note((down ? "down:" : "up:") + name);
}

void RecordingKeyboard::type_char(char32_t ch) {
    auto lock = lock_events();
    wait_event_gap();
    note("type:" + utf8_encode(ch));
    mark_event();
}

}  // namespace platform
