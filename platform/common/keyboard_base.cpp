#include "platform/keyboard_base.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace platform {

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
        mark_event();
        throw;
    }
    mark_event();
}

void KeyboardBase::key_down(const std::string& name) {
    const KeyDef& key = lookup_key(name);
    auto lock = lock_events();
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
    key_down(name);
    clock_->sleep_for(pacing_.press_hold);
    key_up(name);
}

void KeyboardBase::chord(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        lookup_key(name);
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
    const Clock::duration hold =
        std::min<Clock::duration>(pacing_.press_hold, std::max(delay - gap, gap));
    const Clock::time_point start = clock_->now();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0)
            clock_->sleep_until(start + delay * static_cast<Clock::duration::rep>(i));
        type_char(chars[i], hold);
    }
}

void KeyboardBase::release_all() {
    auto lock = lock_events();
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

std::string utf8_encode(char32_t ch) {
    std::string out;
    const auto c = static_cast<std::uint32_t>(ch);
    auto byte = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
    return out;
}

std::u32string utf8_decode(const std::string& text) {
    std::u32string out;
    const std::size_t n = text.size();
    auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = at(i);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2, cp = lead & 0x1Fu, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3, cp = lead & 0x0Fu, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4, cp = lead & 0x07u, min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (at(i + k) & 0x3Fu);
            }
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.push_back(static_cast<char32_t>(cp));
            i += len;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
        }
    }
    return out;
}

}  // namespace platform
