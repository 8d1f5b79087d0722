#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keyboard_base.h"

namespace platform {

// A keyboard that sends nothing: it notes each event the system would get, as "down:<name>",
// "up:<name>" (the name as the caller spelled it; release_all() uses the name the key first went
// down with) and one "type:<character>" per typed character. It follows the same rules as the
// system backends (key table, held-key counting, chord order and clean-up), and by default does
// not wait: no press hold, no event gap. Safe to use from several threads.
class RecordingKeyboard final : public KeyboardBase {
  public:
    explicit RecordingKeyboard(KeyPacing pacing = {std::chrono::milliseconds(0),
                                                   std::chrono::milliseconds(0)});
    ~RecordingKeyboard() override;

    // The events so far, in the order they were sent.
    std::vector<std::string> events() const;
    // The events so far, and forgets them.
    std::vector<std::string> take_events();
    // Waits until at least `count` events have been noted; false when the deadline passes first.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds deadline) const;
    // The keys held down now (see KeyboardBase::held_keys()).
    std::vector<std::string> keys_down() const { return held_keys(); }

    // From now on the key (by any of its names) fails to go down, with KeyboardError `message`
    // (by default "the system refused key '<name>'"); no event is noted for the failed attempt.
    void fail_key_down(const std::string& name, const std::string& message = {});
    void clear_failures();

  protected:
    void send_key(const KeyDef& key, const std::string& name, bool down) override;
    void type_char(char32_t ch) override;

  private:
    void note(std::string event);

    mutable std::mutex log_mutex_;
    mutable std::condition_variable log_changed_;
    std::vector<std::string> events_;
    std::map<const KeyDef*, std::string> failures_;
};

}  // namespace platform
