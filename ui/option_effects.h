#pragma once

// What the options do in the running program beyond their file, and starting to listen at
// launch.

#include <memory>

#include "core/config.h"
#include "platform/keyboard.h"

namespace ui {

// Hands the listener the options it starts with ("ignore_other_speech"). Start-up, once the
// options are read; apply_option_changes() keeps it in step afterwards.
void apply_listening_options();

// Keeps `keyboard` pressing for the press time in force ("key_press_time"): now, and after every
// change for as long as the returned subscription lives. UI thread.
[[nodiscard]] core::Subscription follow_key_press_time(
    std::shared_ptr<platform::Keyboard> keyboard);

// For as long as the returned subscription lives, every change of an option is logged with its
// new value ("Option set: push_to_talk = \"hold\""), and a change of "ignore_other_speech",
// which the recognizer is built with, restarts a running listener. The other options take effect
// without a restart: the push-to-talk options reach a running listener at once
// (listener::follow_push_to_talk). UI thread.
[[nodiscard]] core::Subscription apply_option_changes();

// When "start_listening_at_launch" is on and the listener is idle, starts listening as if Start
// were pressed (with its messages when there is no model or the profile has no keywords). Called
// once the main window is up. UI thread.
void start_listening_if_asked_at_launch();

}  // namespace ui
