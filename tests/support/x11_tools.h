#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Id of a window of process `pid` whose title is exactly `title` on the test display, once one
// appears; nothing when the deadline passes or the process ends first.
std::optional<std::string> wait_for_window(int pid, const std::string& title,
                                           std::chrono::milliseconds deadline);

// Ids of the windows of process `pid` whose title is exactly `title` that are on the test
// display now (mapped), without waiting.
std::vector<std::string> windows_titled(int pid, const std::string& title);

// Gives a window the keyboard focus and types a key into it through XTest (xdotool).
bool press_key_in_window(const std::string& window_id, const std::string& key);

// The window `window_id` is transient for (WM_TRANSIENT_FOR, as xprop reports it), as a decimal
// id like xdotool's; empty when it names none.
std::string transient_for(const std::string& window_id);

// The window that has the keyboard focus (xdotool getwindowfocus), as a decimal id.
std::string focused_window();

// Waits until the window manager has handled every request made before this call (a
// _NET_REQUEST_FRAME_EXTENTS round trip): a window mapped before it has been placed and given
// the focus, or not, by now. False when the window manager does not answer within `deadline`.
bool window_manager_round_trip(std::chrono::milliseconds deadline);

// Asks window `window_id` to close as the window manager does for its close button: a
// WM_DELETE_WINDOW message. Works on a window that never takes the focus, and without a key
// that could meet a held modifier.
bool ask_window_to_close(const std::string& window_id);

// The key codes down on the test display's X server right now ({-1} when it cannot be reached).
std::vector<int> keys_down_on_server();

// The key code that carries the keysym named `keysym` (XStringToKeysym: "Shift_L") on the test
// display's X server; 0 when none does, -1 when the server cannot be reached.
int keycode_on_server(const std::string& keysym);

// The mouse buttons (1 to 5, the ones the core protocol reports) down on the test display's X
// server right now ({-1} when it cannot be reached).
std::vector<int> buttons_down_on_server();

// The whole keyboard mapping of the test display's X server: per key code, its symbols (as
// numbers), the key codes from the lowest; empty when the server cannot be reached.
std::vector<std::vector<unsigned long>> keymap_on_server();

// The key codes whose symbols differ between two keyboard mappings from keymap_on_server().
std::vector<int> keymap_changes(const std::vector<std::vector<unsigned long>>& before,
                                const std::vector<std::vector<unsigned long>>& after);

// Puts a key the test display's keymap lacks (Xvfb's has no F13-F24) on the keymap, as on a
// keyboard that has it, for as long as it lives: the keysym named `keysym` ("F13") on a key code
// without symbols. xdotool then sends the key by that code, as a real key comes, instead of
// binding a spare code for the moment of each event (which a reader of the keymap may find
// undone already when it reads the event).
class KeymapBinding {
  public:
    explicit KeymapBinding(const std::string& keysym);
    ~KeymapBinding();
    KeymapBinding(const KeymapBinding&) = delete;
    KeymapBinding& operator=(const KeymapBinding&) = delete;

    // The key code bound; 0 when nothing could be bound.
    int code() const { return code_; }

  private:
    int code_ = 0;
};

}  // namespace testing_support
