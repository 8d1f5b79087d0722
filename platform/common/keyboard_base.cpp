/*
 * Turns key names and text into paced, counted key events that a derived backend sends. Each name
 * is resolved to its KeyDef before the event lock is taken; under the lock, send_paced waits out
 * the gap, calls send_key and stamps the time, and key_down and key_up then update held_. press
 * and chord leave the lock free during their hold, so events from other threads can fall in
 * between.
 */
#include "platform/keyboard_base.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace platform {

// Setting last_event_ one gap in the past lets the first event go out without a wait. This relies
// on pacing_ and clock_ being declared before last_event_, and so initialised first.
KeyboardBase::KeyboardBase(KeyPacing pacing, std::shared_ptr<Clock> clock)
    : pacing_(pacing),
      clock_(clock ? std::move(clock) : system_clock()),
      last_event_(clock_->now() - pacing_.event_gap) {}

void KeyboardBase::wait_event_gap() {
    if (pacing_.event_gap.count() > 0)
        clock_->sleep_until(last_event_ + pacing_.event_gap);
}

void KeyboardBase::mark_event() {
    last_event_ = clock_->now();
}

bool KeyboardBase::is_held_locked(const KeyDef& key) const {
    auto it = held_.find(&key);
    return it != held_.end() && it->second.count > 0;
}

void KeyboardBase::send_paced(const KeyDef& key, const std::string& name, bool down) {
    wait_event_gap();
    try {
        send_key(key, name, down);
    } catch (...) {
        // A refused attempt counts for the gap too, so the next event keeps its distance from it.
        mark_event();
        throw;
    }
    mark_event();
}

void KeyboardBase::key_down(const std::string& name) {
    const KeyDef& key = lookup_key(name);
    auto lock = lock_events();
    send_paced(key, name, true);
    // Counted only after the send succeeded, so a refused key leaves no entry for release_all() to
    // lift.
    Held& held = held_[&key];
    if (held.count++ == 0) {
        held.name = name;
        held.order = next_order_++;
    }
}

void KeyboardBase::key_up(const std::string& name) {
    const KeyDef& key = lookup_key(name);
    auto lock = lock_events();
    auto it = held_.find(&key);
    if (it != held_.end() && it->second.count > 1) {
        --it->second.count;  // someone else still holds it
        return;
    }
    send_paced(key, name, false);
    // If send_paced throws, this is not reached: the entry stays and release_all() can try the key
    // again.
    if (it != held_.end())
        held_.erase(it);
}

void KeyboardBase::press(const std::string& name) {
    key_down(name);
    clock_->sleep_for(pacing_.press_hold);
    key_up(name);
}

void KeyboardBase::chord(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        lookup_key(name);
    // Counts the keys that went down, so the clean-up leaves out the one that failed: if the third
    // name throws, down is 2 and names[1], then names[0], are lifted.
    std::size_t down = 0;
    try {
        for (; down < names.size(); ++down)
            key_down(names[down]);
    } catch (...) {
        while (down > 0) {
            try {
                key_up(names[--down]);
            } catch (const KeyboardError&) {
                // The first failure is the one to report; release_all() retries this key.
            }
        }
        throw;
    }
    clock_->sleep_for(pacing_.press_hold);
    std::exception_ptr first_failure;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        try {
            key_up(*it);
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
    }
    if (first_failure)
        std::rethrow_exception(first_failure);
}

void KeyboardBase::type_text(const std::string& text, double delay_seconds) {
    std::u32string chars;
    const std::u32string decoded = utf8_decode(text);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        char32_t ch = decoded[i];
        // The "\r" of a "\r\n" pair is dropped and its "\n" kept, so "a\r\nb\rc" becomes a, \n, b,
        // \n, c.
        if (ch == U'\r') {
            if (i + 1 < decoded.size() && decoded[i + 1] == U'\n')
                continue;
            ch = U'\n';
        }
        if ((ch < 0x20 && ch != U'\n' && ch != U'\t') || ch == 0x7F)
            continue;
        chars.push_back(ch);
    }
    if (chars.empty())
        return;
    prepare_text(chars);
    // A delay beyond an hour is taken as an hour, so the times stay within the clock's range.
    const double seconds =
        std::isfinite(delay_seconds) ? std::clamp(delay_seconds, 0.0, 3600.0) : 0.0;
    const Clock::duration delay = seconds_to_duration(seconds);
    // The hold fits within the delay, leaving the event gap before the next character.
    const Clock::duration gap = pacing_.event_gap;
    // With a 30 ms press hold and a 1 ms gap, a 20 ms delay gives min(30, max(19, 1)) = 19 ms, and
    // a zero delay gives 1 ms.
    const Clock::duration hold =
        std::min<Clock::duration>(pacing_.press_hold, std::max(delay - gap, gap));
    const Clock::time_point start = clock_->now();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Deadlines count from start, not from the previous character, so time spent sending does
        // not add up over a long text.
        if (i > 0)
            clock_->sleep_until(start + delay * static_cast<Clock::duration::rep>(i));
        type_char(chars[i], hold);
    }
}

void KeyboardBase::release_all() {
    auto lock = lock_events();
    // Works on a copy because entries are erased inside the loop. The lock is held throughout and
    // the mutex is not recursive, so the loop calls send_paced rather than key_up; each key gets
    // one release whatever its count.
    std::vector<std::pair<const KeyDef*, Held>> keys(held_.begin(), held_.end());
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return a.second.order > b.second.order; });
    std::exception_ptr first_failure;
    for (const auto& [key, held] : keys) {
        try {
            send_paced(*key, held.name, false);
            held_.erase(key);
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
    }
    if (first_failure)
        std::rethrow_exception(first_failure);
}

std::vector<std::string> KeyboardBase::held_keys() const {
    auto lock = lock_events();
    std::vector<std::pair<std::uint64_t, std::string>> keys;
    for (const auto& [key, held] : held_)
        keys.emplace_back(held.order, held.name);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> names;
    for (auto& entry : keys)
        names.push_back(std::move(entry.second));
    return names;
}

}  // namespace platform
