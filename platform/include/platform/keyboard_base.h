#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "platform/utf8.h"

namespace platform {

class KeyGuardian;

struct KeyPacing {
    // The press time a backend starts with (set_press_time() changes it later).
    std::chrono::milliseconds press_hold{kPressHoldMs};
    // The least time between two events.
    std::chrono::milliseconds event_gap{kEventGapMs};
};

// The rules every backend shares: names are looked up in the key table (an unknown name fails
// before anything is sent), events are sent one at a time at least the event gap apart, and every
// key that goes down is counted until it comes up.
//
// Holding is counted per physical key, whatever name it was pressed by: when two macro threads
// hold the same key, the key goes down for each of them but comes up only when the last one lets
// go, so one thread's release does not cut another thread's hold short. A key_up for a key that
// is not held is still sent.
//
// The wheel is never held: wheelup and wheeldown go down and come up again at once when they go
// down (one notch; send_key() gets both events), press() adds no press time to them, and their
// key_up sends nothing. In a hold or a chord they turn the wheel one notch where they go down.
//
// Backends call close() in their destructor.
class KeyboardBase : public Keyboard {
  public:
    void key_down(const std::string& name) override;
    void key_up(const std::string& name) override;
    void press(const std::string& name) override;
    // All names are looked up first; a key that fails to go down lifts the ones already down.
    void chord(const std::vector<std::string>& names) override;
    // Every character stays down the press time. Character i goes down delay_seconds × i after
    // the first, or, when the press time and an event gap are longer than the delay, that much
    // after the one before: the press time is part of the delay, not added to it. Invalid UTF-8
    // bytes are typed as U+FFFD. "\r\n" and a lone "\r" are one "\n"; "\n" and "\t" are the Enter
    // and Tab keys; other control characters are left out.
    void type_text(const std::string& text, double delay_seconds) override;
    // Lifts every held key, the most recently pressed first, even when one of them fails; then
    // throws the first failure.
    void release_all() override;

    void set_press_time(double seconds) override;
    double press_time() const override;
    // release_all(), then undo_system_changes_locked(), then the guardian's goodbye. A key that
    // refuses to come up stays with the guardian, which lifts it when the program ends.
    void close() override;

    // The keys held down now, by the name each was first pressed with, in the order they went down.
    std::vector<std::string> held_keys() const;

  protected:
    // Every wait (press hold, event gap, typing delay) is a wait on `clock`. The guardian, when
    // there is one, hears of everything the backend reports with guard_locked().
    explicit KeyboardBase(KeyPacing pacing = {},
                          std::shared_ptr<Clock> clock = platform::system_clock(),
                          std::shared_ptr<KeyGuardian> guardian = nullptr);

    // Sends one event for `key` (`name` as the caller spelled it). Called with the event lock
    // held, the event gap already waited. Throws KeyboardError when the system refuses it.
    virtual void send_key(const KeyDef& key, const std::string& name, bool down) = 0;
    // Called once before the characters of a text are typed, without the event lock.
    virtual void prepare_text(const std::u32string& /*chars*/) {}
    // Types one character (never a control character other than '\n' and '\t'), keeping it
    // down for `hold` (with clock().sleep_for()). Called with the event lock held; paces its
    // events with wait_event_gap() and mark_event().
    virtual void type_char(char32_t ch, Clock::duration hold) = 0;
    // Called by close() with the event lock held, once every key has come up: undoes what the
    // backend changed in the system.
    virtual void undo_system_changes_locked() {}

    std::unique_lock<std::mutex> lock_events() const { return std::unique_lock(mutex_); }
    // With the event lock held: waits until the gap since the last event has passed.
    void wait_event_gap();
    // With the event lock held: notes that an event went out now.
    void mark_event();
    // With the event lock held: whether `key` is held down through this backend.
    bool is_held_locked(const KeyDef& key) const;
    // With the event lock held: tells the guardian that `token` (a word of the backend's, which
    // its guardian knows how to undo) is held, before the thing goes down, or is not any more,
    // once it has come up. Tokens the guardian already has, or does not have, change nothing.
    void guard_locked(const std::string& token, bool held);

    const KeyPacing& pacing() const { return pacing_; }
    Clock& clock() const { return *clock_; }

  private:
    struct Held {
        int count = 0;
        std::string name;
        std::uint64_t order = 0;
    };
    void send_paced(const KeyDef& key, const std::string& name, bool down);
    void release_all_locked();
    void refuse_when_closed_locked() const;
    Clock::duration press_hold() const;

    const KeyPacing pacing_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<KeyGuardian> guardian_;
    std::atomic<Clock::duration::rep> press_hold_;
    mutable std::mutex mutex_;
    Clock::time_point last_event_;
    std::map<const KeyDef*, Held> held_;
    std::uint64_t next_order_ = 0;
    std::set<std::string> guarded_;
    bool closed_ = false;
};

}  // namespace platform
