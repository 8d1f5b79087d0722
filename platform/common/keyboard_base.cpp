#include "platform/keyboard_base.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "platform/key_guardian.h"

namespace platform {

double clamp_press_time(double seconds) {
    if (std::isnan(seconds))
        return kDefaultPressTime;
    return std::clamp(seconds, kShortestPressTime, kLongestPressTime);
}

KeyboardBase::KeyboardBase(KeyPacing pacing, std::shared_ptr<Clock> clock,
                           std::shared_ptr<KeyGuardian> guardian)
    : pacing_(pacing),
      clock_(clock ? std::move(clock) : system_clock()),
      guardian_(std::move(guardian)),
      press_hold_(std::chrono::duration_cast<Clock::duration>(pacing.press_hold).count()),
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

void KeyboardBase::refuse_when_closed_locked() const {
    if (closed_)
        throw KeyboardError("the keyboard is closed: the program is ending");
}

void KeyboardBase::guard_locked(const std::string& token, bool held) {
    if (!guardian_)
        return;
    const bool changed = held ? guarded_.insert(token).second : guarded_.erase(token) > 0;
    if (changed)
        guardian_->update(guarded_);
}

Clock::duration KeyboardBase::press_hold() const {
    return Clock::duration(press_hold_.load());
}

void KeyboardBase::set_press_time(double seconds) {
    press_hold_.store(seconds_to_duration(clamp_press_time(seconds)).count());
}

double KeyboardBase::press_time() const {
    return std::chrono::duration<double>(press_hold()).count();
}

void KeyboardBase::key_down(const std::string& name) {
    const KeyDef& key = lookup_key(name);
    auto lock = lock_events();
    refuse_when_closed_locked();
    if (is_wheel(key)) {
        // One notch: down and up again, never held.
        send_paced(key, name, true);
        send_paced(key, name, false);
        return;
    }
    send_paced(key, name, true);
    Held& held = held_[&key];
    if (held.count++ == 0) {
        held.name = name;
        held.order = next_order_++;
    }
}

void KeyboardBase::key_up(const std::string& name) {
    const KeyDef& key = lookup_key(name);
    auto lock = lock_events();
    if (closed_ || is_wheel(key))
        return;  // everything came up at the close; the wheel is never down
    auto it = held_.find(&key);
    if (it != held_.end() && it->second.count > 1) {
        --it->second.count;  // someone else still holds it
        return;
    }
    send_paced(key, name, false);
    if (it != held_.end())
        held_.erase(it);
}

void KeyboardBase::press(const std::string& name) {
    const KeyDef& key = lookup_key(name);
    if (is_wheel(key)) {
        key_down(name);
        return;
    }
    const Clock::duration hold = press_hold();
    key_down(name);
    clock_->sleep_for(hold);
    key_up(name);
}

void KeyboardBase::chord(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        lookup_key(name);
    const Clock::duration hold = press_hold();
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
    clock_->sleep_for(hold);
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
    // Each character is down the press time; the next one follows the delay after it, or an
    // event gap after it came up when the press time leaves no room within the delay.
    const Clock::duration hold = press_hold();
    const Clock::duration period = std::max<Clock::duration>(
        seconds_to_duration(seconds), hold + Clock::duration(pacing_.event_gap));
    const Clock::time_point start = clock_->now();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0)
            clock_->sleep_until(start + period * static_cast<Clock::duration::rep>(i));
        auto lock = lock_events();
        refuse_when_closed_locked();
        type_char(chars[i], hold);
    }
}

void KeyboardBase::release_all() {
    auto lock = lock_events();
    release_all_locked();
}

void KeyboardBase::release_all_locked() {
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

void KeyboardBase::close() {
    auto lock = lock_events();
    if (closed_)
        return;
    closed_ = true;
    std::exception_ptr first_failure;
    try {
        release_all_locked();
    } catch (...) {
        first_failure = std::current_exception();
    }
    try {
        undo_system_changes_locked();
    } catch (...) {
        if (!first_failure)
            first_failure = std::current_exception();
    }
    // What could not be undone stays with the guardian: it undoes it when the program ends.
    if (guardian_ && guarded_.empty())
        guardian_->goodbye();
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
