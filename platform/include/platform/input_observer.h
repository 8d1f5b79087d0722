#pragma once

// Presses and releases of keys and mouse buttons anywhere on the desktop, observed without taking
// them from the program that has the focus, on a background thread.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ObservedInput {
    // The main name of the key (key_names.h: "f13", "capslock", "a", "shift") or of the mouse
    // button or wheel step ("mouseleft", "mouse4", "wheelup"). Points into the key table:
    // valid for the whole run.
    std::string_view name;
    bool press = false;  // false: the release
    // Made by a program rather than a device: X11, sent through the XTEST extension (xdotool,
    // this program's own keyboard backend: any program's, they cannot be told apart); Windows,
    // injected (SendInput, by any program).
    bool synthetic = false;
};

// Input cannot be observed (no display, an X server without XInput 2, a system that refuses the
// hooks).
class InputObserveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A running observation. Destroying it stops observing and ends its threads: the destructor waits
// for a notification being delivered to finish, and none is delivered after it returns. It must
// not be destroyed from inside its own handler.
class InputObserver {
  public:
    virtual ~InputObserver() = default;
};

// Calls on_input on the observer's own thread for each press and release of a key or button that
// has a name, whichever window has the focus; the input still reaches that window as if nobody
// looked. With `only` (names or aliases, key or button), just those are reported, and input of a
// kind none of them is (keys, buttons) is not even looked at; empty means everything. A name that
// is neither a key nor a button throws UnknownKeyError (keyboard.h).
//   - A key held down is one press, whatever the system's autorepeat sends, and one release. Two
//     physical keys with the same name count as one: pressed when the first goes down, released
//     when the last comes up. A release is reported for a key that was already down when
//     observing started.
//   - A wheel notch is a press of "wheelup" or "wheeldown" followed at once by its release.
//   - Notifications come one at a time, in order; an exception thrown by on_input is dropped.
// Throws InputObserveError when observing cannot start; what() says why.
//
// Linux (X11): XInput 2 raw events (RawKeyPress/Release, RawButtonPress/Release) of all master
// devices, selected on the root window; with XInput 2.1 or later they come during other clients'
// grabs too (a full-screen game's). A key is named by the keysym its key code carries at the
// first level of the first group when the event is read, so a key that another program binds
// only for the moment of its press (xdotool's keys missing from the keymap) may be read after its
// binding is gone and then goes unreported; its release is named as its press was. Buttons 1-5
// and 8-9 are named; X errors are caught, never fatal; should the display's connection break,
// observing ends silently.
// Windows: low-level keyboard and mouse hooks (WH_KEYBOARD_LL, WH_MOUSE_LL) on a thread of their
// own; a key is named by its scan code (virtual-key code for the keys the keyboard backend sends
// by it), so the names match those the keyboard backend sends. The hook thread only queues what
// it sees; on_input runs on a second thread, so a slow handler never holds up the desktop's
// input. The mouse hook is installed only when buttons are wanted.
std::unique_ptr<InputObserver> observe_input(std::function<void(const ObservedInput&)> on_input,
                                             const std::vector<std::string>& only = {});

}  // namespace platform
