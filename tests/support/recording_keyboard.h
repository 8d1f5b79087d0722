#pragma once

// The one keyboard fake of the tests and benchmarks.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard_base.h"

namespace testing_support {

// One noted event and when it went out, measured on the keyboard's clock from the keyboard's
// start. A typed character also carries how long it stayed down.
struct TimedEvent {
    std::chrono::microseconds at{0};
    std::string event;
    std::chrono::microseconds held{0};

    bool operator==(const TimedEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TimedEvent& event);

// A keyboard that sends nothing: it notes each event the system would get, as "down:<name>",
// "up:<name>" (the name as the caller spelled it; release_all() uses the name the key first went
// down with) and one "type:<character>" per typed character. It follows the same rules as the
// system backends (key table, held-key counting, chord order and clean-up). By default it does not
// pace (no press hold, no event gap) and waits on the system clock; handed a virtual clock and
// the product's pacing, it shows the exact times the real backends keep. Safe to use from several
// threads.
class RecordingKeyboard final : public platform::KeyboardBase {
  public:
    explicit RecordingKeyboard(platform::KeyPacing pacing = {std::chrono::milliseconds(0),
                                                             std::chrono::milliseconds(0)},
                               std::shared_ptr<platform::Clock> clock = nullptr);
    ~RecordingKeyboard() override;

    // The events so far, in the order they were sent.
    std::vector<std::string> events() const;
    // The same events with their times.
    std::vector<TimedEvent> timeline() const;
    // The events so far, and forgets them.
    std::vector<std::string> take_events();
    // How often `event` was noted.
    std::size_t count(const std::string& event) const;
    // Waits until at least `count` events have been noted; false when the deadline passes first.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds deadline) const;
    // The keys held down now (see KeyboardBase::held_keys()).
    std::vector<std::string> keys_down() const { return held_keys(); }
    // How often release_all() was called.
    int release_all_calls() const;

    void release_all() override;

    // From now on the key (by any of its names) fails to go down, or to come up, with
    // KeyboardError `message` (by default "the system refused key '<name>'"); no event is noted
    // for the failed attempt.
    void fail_key_down(const std::string& name, const std::string& message = {});
    void fail_key_up(const std::string& name, const std::string& message = {});
    // From now on every typed character fails with KeyboardError `message`.
    void fail_typing(const std::string& message);
    void clear_failures();

  protected:
    void send_key(const platform::KeyDef& key, const std::string& name, bool down) override;
    void type_char(char32_t ch, platform::Clock::duration hold) override;

  private:
    std::chrono::microseconds since_start();
    void note(std::string event, std::chrono::microseconds at,
              std::chrono::microseconds held = std::chrono::microseconds(0));

    const platform::Clock::time_point start_;
    mutable std::mutex log_mutex_;
    mutable std::condition_variable log_changed_;
    std::vector<TimedEvent> events_;
    std::map<const platform::KeyDef*, std::string> down_failures_;
    std::map<const platform::KeyDef*, std::string> up_failures_;
    std::optional<std::string> typing_failure_;
    int release_all_calls_ = 0;
};

}  // namespace testing_support
