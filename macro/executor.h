#pragma once

// The macro executor: carries out a command tree (macro/command.h, made by macro/parse.h) as
// synthetic keyboard input, in one context that holds everything a command uses.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/state.h"
#include "macro/addon_runner.h"
#include "macro/command.h"
#include "macro/parse.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace macro {

// What "<stop>" does in a context that says nothing else: a task on the UI thread that clears
// core::is_listening.
void clear_listening_on_ui_thread();

// How a context that says nothing else starts a macro thread: a detached thread.
void start_detached_thread(std::function<void()> job);

// Everything a command uses. A context is a value: the program builds one at start (app/), a
// test or a benchmark builds its own; commands never look anywhere else. The defaults are the
// program's flags and the system's facilities, with no keyboard and no addons folder.
struct Context {
    // The keyboard every key, chord, hold and typed text goes to; without one, each of them
    // fails with an error message.
    std::shared_ptr<platform::Keyboard> keyboard;
    // The clock every pause, hold, repeat delay and step waits on.
    std::shared_ptr<platform::Clock> clock = platform::system_clock();
    // Where every line a command reports goes.
    std::function<void(const std::string& line)> log = core::print_to_ui;
    // Set by "<cancel>", cleared when a command starts; every running command looks at it.
    std::atomic<bool>* cancel = &core::cancel_command_signal;
    // Set by "<pause>", cleared by "<resume>"; the listener reads it.
    std::atomic<bool>* paused = &core::listening_is_paused;
    // What "<stop>" does; the program's context asks the listener to stop.
    std::function<void()> stop_listening = clear_listening_on_ui_thread;
    // Starts a macro thread that runs `job`. A test may queue the jobs and run them itself, in an
    // order it knows.
    std::function<void(std::function<void()> job)> start_thread = start_detached_thread;
    // Where addon calls find their addons and how they start them.
    AddonLauncher addons;
};

// Runs one branch of a command as a macro thread begins it, on the calling thread: it clears
// an earlier cancel, logs " Command complete." at the end, and reports anything that escapes
// the command as one " Error: Command stopped: ..." line instead of letting it out.
void run(const Context& context, const Node& branch);

// The one place a macro starts: each branch of `command` on a macro thread of its own (the
// context's thread starter), without waiting for them. A repeat block's concurrent branches
// start the same way. A thread that cannot start is reported in the log.
void start(const Context& context, const Command& command);
void start(const Context& context, NodePtr branch);

// Runs one command or step given as text, read as `call` reads it: parsed, then run (a step or
// an item first returns silently when a cancel is pending).
void macro_keypress(const Context& context, const std::string& keycombo_str,
                    Call call = Call::nested);

// True if the trimmed text is exactly a control word, which has then been carried out.
bool special_command_check(const Context& context, const std::string& keycombo_str);

// Sleeps on the context's clock in slices of 0.1 s and returns early once the cancel flag is
// set. A negative or NaN duration throws std::invalid_argument (unless a cancel is already
// pending).
void cancellable_sleep(const Context& context, double seconds);

// Types the text on the context's keyboard, `delay` seconds between characters.
void type_string(const Context& context, const std::string& text_to_type, double delay = 0.06);

// Lifts every key the context's keyboard still holds down.
void release_all_keys(const Context& context);

// The way out of the program: lifts every key the context's keyboard still holds down, undoes
// its changes to the system and closes it (Keyboard::close()): a macro thread still running
// presses nothing any more.
void close_keyboard(const Context& context);

}  // namespace macro
