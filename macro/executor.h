#pragma once

// The macro executor: carries out command text as synthetic keyboard input.
//
// Command language, one command per line, steps separated by ",":
//   <stop> <cancel> <pause> <resume>   control words, alone in their step
//   type:TEXT                          types TEXT, 0.06 s between characters
//   hold:SECONDS:KEY+KEY...            holds the keys down for SECONDS
//   wait:SECONDS                       a pause that a <cancel> cuts short
//   repeat:COUNT:DELAY:LAST:(SEQ)      runs SEQ COUNT times; SEQ may hold "<||>" branches
//   addon:NAME:(ARG, ARG...)           runs an external addon program
//   KEY or KEY+KEY...                  presses a key, or a chord
// "\," is a comma that does not separate steps. Parentheses keep separators inside them whole.

#include <functional>
#include <memory>
#include <string>

#include "platform/keyboard.h"

namespace macro {

// The keyboard backend every command uses. Set at start-up, before any command runs; without
// one, every key operation fails with an error message.
void set_keyboard(std::shared_ptr<platform::Keyboard> keyboard);
std::shared_ptr<platform::Keyboard> keyboard();

// What the "<stop>" word does. The listener installs its stop_listening here; an empty function
// puts back the default, which posts a task to the UI thread that clears app::is_listening.
void set_stop_listening_hook(std::function<void()> hook);

// Runs one command or step. `separated` marks a step already cut out of a sequence; `initialCall`
// marks the top of a command (the call a macro thread begins with): it clears an earlier cancel,
// logs " Command complete." at the end, and reports anything that escapes the command as one
// " Error: Command stopped: ..." line instead of letting it out.
void macro_keypress(const std::string& keycombo_str, bool separated = false,
                    bool initialCall = false);

// True if the trimmed text is exactly a control word, which has then been carried out.
bool special_command_check(const std::string& keycombo_str);

// Sleeps in slices of 0.1 s and returns early once app::cancel_command_signal is set. A negative
// or NaN duration throws std::invalid_argument (unless a cancel is already pending).
void app_time_sleep(double seconds);

// Types the text through the keyboard backend, `delay` seconds between characters.
void type_string(const std::string& text_to_type, double delay = 0.06);

// Starts a detached macro thread that runs `command` as a new top-level command.
void start_macro_thread(std::string command);

// Lifts every key the keyboard backend still holds down (called on the way out of the program).
void release_all_keys();

}  // namespace macro
