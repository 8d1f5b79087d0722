#pragma once

// What the options do in the running program beyond their file, and starting to listen at
// launch.

#include "core/config.h"

namespace ui {

// Hands the options in force to the parts of the program that work with them (the keyboard's
// press time). Start-up, once the options are read and the keyboard exists.
void apply_options_in_force();

// For as long as the returned subscription lives, every change of an option is logged with its
// new value ("Option set: push_to_talk = \"hold\""), a new press time reaches the keyboard, and a
// change of "ignore_other_speech", which the recognizer is built with, restarts a running
// listener. The other options take effect without a restart. UI thread.
[[nodiscard]] app::Subscription apply_option_changes();

// When "start_listening_at_launch" is on and the listener is idle, starts listening as if Start
// were pressed (with its messages when there is no model or the profile has no keywords). Called
// once the main window is up. UI thread.
void start_listening_if_asked_at_launch();

}  // namespace ui
