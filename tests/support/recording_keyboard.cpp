/*
 * Plays the part of a system keyboard by adding a timed entry to a log where a real backend would
 * hand over an event. Keys come in through send_key() and characters through type_char(); both
 * first check the failures a test has set and throw before anything is noted, then write through
 * note(), which wakes wait_for_events(). One non-recursive mutex guards the log, the failures and
 * the call counter, so methods that build on one another let go of it in between.
 */
#include "tests/support/recording_keyboard.h"

#include <algorithm>
#include <utility>

namespace testing_support {

using platform::KeyboardError;
using platform::KeyDef;

std::ostream& operator<<(std::ostream& os, const TimedEvent& event) {
    os << event.at.count() << "us " << event.event;
    // A zero hold is left out: a key event prints as "1500us down:a", a typed character as "1500us
    // type:a held 20000us".
    if (event.held.count() != 0)
        os << " held " << event.held.count() << "us";
    return os;
}

// this->clock() asks the base for its clock; the plain name would be the parameter, already moved
// from.
RecordingKeyboard::RecordingKeyboard(platform::KeyPacing pacing,
                                     std::shared_ptr<platform::Clock> clock)
    : KeyboardBase(pacing, std::move(clock)), start_(this->clock().now()) {}

RecordingKeyboard::~RecordingKeyboard() {
    try {
        // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
        // send_key() of this class.
        close();
    } catch (const KeyboardError&) {
        // Nothing more can be done for a key that refuses to come up.
    }
}

std::vector<std::string> RecordingKeyboard::events() const {
    std::lock_guard lock(log_mutex_);
    std::vector<std::string> names;
    for (const TimedEvent& event : events_)
        names.push_back(event.event);
    return names;
}

std::vector<TimedEvent> RecordingKeyboard::timeline() const {
    std::lock_guard lock(log_mutex_);
    return events_;
}

std::vector<std::string> RecordingKeyboard::take_events() {
    // events() takes the lock itself, so it must run before the lock below. An event noted between
    // the two stays in the log, as only the number of entries copied is erased from the front.
    std::vector<std::string> names = events();
    std::lock_guard lock(log_mutex_);
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(names.size()));
    return names;
}

std::size_t RecordingKeyboard::count(const std::string& event) const {
    std::lock_guard lock(log_mutex_);
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [&](const TimedEvent& e) { return e.event == event; }));
}

bool RecordingKeyboard::wait_for_events(std::size_t count,
                                        std::chrono::milliseconds deadline) const {
    std::unique_lock lock(log_mutex_);
    // The deadline runs in real time, even when the keyboard is on a virtual clock.
    return log_changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
}

int RecordingKeyboard::release_all_calls() const {
    std::lock_guard lock(log_mutex_);
    return release_all_calls_;
}

void RecordingKeyboard::release_all() {
    {
        std::lock_guard lock(log_mutex_);
        ++release_all_calls_;
    }
    KeyboardBase::release_all();
}

void RecordingKeyboard::fail_key_down(const std::string& name, const std::string& message) {
    const KeyDef& key = platform::lookup_key(name);
    std::lock_guard lock(log_mutex_);
    down_failures_[&key] = message.empty() ? "the system refused key '" + name + "'" : message;
}

void RecordingKeyboard::fail_key_up(const std::string& name, const std::string& message) {
    const KeyDef& key = platform::lookup_key(name);
    std::lock_guard lock(log_mutex_);
    up_failures_[&key] = message.empty() ? "the system refused key '" + name + "'" : message;
}

void RecordingKeyboard::fail_typing(const std::string& message) {
    std::lock_guard lock(log_mutex_);
    typing_failure_ = message;
}

void RecordingKeyboard::clear_failures() {
    std::lock_guard lock(log_mutex_);
    down_failures_.clear();
    up_failures_.clear();
    typing_failure_.reset();
}

std::chrono::microseconds RecordingKeyboard::since_start() {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock().now() - start_);
}

void RecordingKeyboard::note(std::string event, std::chrono::microseconds at,
                             std::chrono::microseconds held) {
    std::lock_guard lock(log_mutex_);
    events_.push_back({at, std::move(event), held});
    log_changed_.notify_all();
}

void RecordingKeyboard::send_key(const KeyDef& key, const std::string& name, bool down) {
    {
        std::lock_guard lock(log_mutex_);
        const auto& failures = down ? down_failures_ : up_failures_;
        auto failure = failures.find(&key);
        if (failure != failures.end())
            throw KeyboardError(failure->second);
    }
    note((down ? "down:" : "up:") + name, since_start());
}

void RecordingKeyboard::type_char(char32_t ch, platform::Clock::duration hold) {
    {
        std::lock_guard log_lock(log_mutex_);
        if (typing_failure_)
            throw KeyboardError(*typing_failure_);
    }
    wait_event_gap();
    const std::chrono::microseconds down_at = since_start();
    mark_event();
    clock().sleep_for(hold);
    wait_event_gap();
    // Read after both the hold and the event gap, so a character down at 1000us and up at 21000us
    // is noted with 20000us held. It enters the log only now, stamped with its down time.
    const std::chrono::microseconds up_at = since_start();
    mark_event();
    note("type:" + platform::utf8_encode(ch), down_at, up_at - down_at);
}

}  // namespace testing_support
