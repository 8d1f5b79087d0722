#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class KeyGuardian;

// The press time: how long press(), chord() and every typed character keep their keys and
// buttons down. By default long enough that a game which looks at the keyboard once per frame
// (even at 30 frames a second) sees the key held; a user sets it from 0.01 s to 0.5 s.
inline constexpr int kPressHoldMs = 30;
inline constexpr double kDefaultPressTime = kPressHoldMs / 1000.0;
inline constexpr double kShortestPressTime = 0.01;
inline constexpr double kLongestPressTime = 0.5;
// `seconds` within the press time's range; not a number gives the default.
double clamp_press_time(double seconds);
// The least time between two key events a backend sends. Events one after another then carry
// different X timestamps, so a toolkit does not take a release and the next press of the same key
// for autorepeat.
inline constexpr int kEventGapMs = 1;

// A key name the backend does not know, or a key event the system refused. what() names the key.
class KeyboardError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A key name that is not in the key table (also ""): what() is "unknown key name '<name>'".
class UnknownKeyError : public KeyboardError {
  public:
    explicit UnknownKeyError(const std::string& name)
        : KeyboardError("unknown key name '" + name + "'"), name_(name) {}
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// Synthetic keyboard and mouse-button input by key name (lower case: "a", "ctrl", "f5", "comma",
// ",", "enter", "mouseleft", "wheelup"; see key_names.h). Every key that goes down through a
// backend is remembered until it comes up, so release_all() can lift whatever is still held on
// any way out (cancel, error, exit).
class Keyboard {
  public:
    virtual ~Keyboard() = default;

    virtual void key_down(const std::string& name) = 0;
    virtual void key_up(const std::string& name) = 0;
    // Down, held for the press time, then up.
    virtual void press(const std::string& name) = 0;
    // Each key goes down in the listed order, then all come up in the reverse order.
    virtual void chord(const std::vector<std::string>& names) = 0;
    // Types UTF-8 text character by character, waiting delay_seconds between characters.
    virtual void type_text(const std::string& text, double delay_seconds) = 0;
    // Releases every key this backend still holds down.
    virtual void release_all() = 0;

    // The press time in seconds, clamped with clamp_press_time(). Any thread may change it while
    // others press keys: a press that has begun keeps the time it began with.
    virtual void set_press_time(double seconds) = 0;
    virtual double press_time() const = 0;

    // The ending: releases every key still held, undoes what the backend changed in the system
    // (keys it bound for characters missing from the layout) and tells its guardian, if it has
    // one, that nothing is left to undo. Afterwards nothing is sent: pressing or typing fails
    // with KeyboardError, releasing does nothing. Calling it again does nothing.
    virtual void close() = 0;
};

// The system's keyboard backend (XTest on Linux, SendInput on Windows). Defined once per OS file.
// With a guardian, the backend tells it every key and button that goes down or comes up and
// every change it makes to the system's keymap (see key_guardian.h).
std::unique_ptr<Keyboard> make_system_keyboard(std::shared_ptr<KeyGuardian> guardian = nullptr);

}  // namespace platform
