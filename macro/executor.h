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

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/services.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace macro {

// The pieces of app::services() the executor uses. The start-up sequence publishes them whole
// (core/services.h); these setters replace one piece of the published services, for a test that
// swaps it mid-run.

// The keyboard backend every command uses. Set at start-up, before any command runs; without
// one, every key operation fails with an error message.
void set_keyboard(std::shared_ptr<platform::Keyboard> keyboard);
std::shared_ptr<platform::Keyboard> keyboard();

// The clock every pause, hold, delay and sequence step waits on. The program leaves it unset:
// nullptr is the system's monotonic clock.
void set_clock(std::shared_ptr<platform::Clock> clock);

// How start_macro_thread() runs a command. The program leaves it unset: an empty function starts
// a detached thread. A test may collect the commands and run them itself, in an order it knows.
void set_macro_thread_starter(std::function<void(std::string command)> starter);

// What the "<stop>" word does. The listener installs its stop_listening here; an empty function
// puts back the default, which posts a task to the UI thread that clears app::is_listening.
void set_stop_listening_hook(std::function<void()> hook);

// Where a call of macro_keypress() stands in a command.
enum class Call {
    // Inside a command, as an item of a repeat block: a sequence in it is cut into steps.
    nested,
    // A step already cut out of a sequence: not cut again.
    step,
    // The top of a command, the call a macro thread begins with: it clears an earlier cancel,
    // logs " Command complete." at the end, and reports anything that escapes the command as one
    // " Error: Command stopped: ..." line instead of letting it out.
    top,
};

// Runs one command or step.
void macro_keypress(const std::string& keycombo_str, Call call = Call::nested);

// What a command runs on. The program's commands run on the published services, the shared flags
// and the message log (every member left empty); the profile check runs them dry on its own
// (macro/dry_run.h), by the same rules.
struct Surroundings {
    // nullptr: app::services(), read afresh at every use (a test may swap a piece mid-command).
    std::shared_ptr<const app::Services> services;
    std::atomic<bool>* cancel = nullptr;               // nullptr: app::cancel_command_signal
    std::atomic<bool>* paused = nullptr;               // nullptr: app::listening_is_paused
    std::function<void(const std::string& line)> log;  // empty: app::print_to_ui
    // Called for every failure the command reports, besides its log line: the step it happened
    // in, the message as logged and the exception behind it (nullptr when there is none).
    std::function<void(const std::string& step, const std::string& message,
                       std::exception_ptr cause)>
        on_failure;
    std::filesystem::path addons_dir;  // empty: ADDONS_PATH
    // A dry run: a repeat block runs one pass (every pass runs the same steps), and a pause,
    // hold or delay checks its duration but does not sleep it.
    bool dry = false;
};
void macro_keypress(const Surroundings& where, const std::string& keycombo_str, Call call);

// True if the trimmed text is exactly a control word, which has then been carried out.
bool special_command_check(const std::string& keycombo_str);

// Sleeps on the clock in slices of 0.1 s and returns early once app::cancel_command_signal is set.
// A negative or NaN duration throws std::invalid_argument (unless a cancel is already pending).
void app_time_sleep(double seconds);

// Types the text through the keyboard backend, `delay` seconds between characters.
void type_string(const std::string& text_to_type, double delay = 0.06);

// Starts a detached macro thread that runs `command` as a new top-level command.
void start_macro_thread(std::string command);

// Sets the press time of the keyboard backend (Keyboard::set_press_time(): clamped to 0.01 to
// 0.5 s; macros running now take it from their next press). Does nothing without a backend.
void set_press_time(double seconds);

// Lifts every key the keyboard backend still holds down.
void release_all_keys();

// The way out of the program: lifts every key the keyboard backend still holds down, undoes its
// changes to the system and closes it (Keyboard::close()): a macro thread still running presses
// nothing any more.
void close_keyboard();

}  // namespace macro
