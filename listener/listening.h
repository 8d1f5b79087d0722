#pragma once

// Listener control: starting and stopping the worker that turns heard keywords into commands.

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "macro/executor.h"

namespace listener {

// The Start/Stop button as the listener drives it; the main window shows these states.
enum class ButtonState { idle, listening, stopping };
inline constexpr const char* kStartListening = "Start Listening";
inline constexpr const char* kStopListening = "Stop Listening";
inline constexpr const char* kStopping = "Stopping...";
inline constexpr int kRestartDelayMs = 750;
inline constexpr int kButtonReenableDelayMs = 200;

// Receives every button state change, on the UI thread. Installed by the main window.
void set_button_view(std::function<void(ButtonState)> view);

// Starts the listener when idle, stops it otherwise. UI thread.
void toggle_listening();

// Asks the listener to stop: posts the stop task to the UI thread. Any thread; does nothing
// while the main window does not exist.
void stop_listening();

// Stops a running listener and starts it again 750 ms later, so it picks up a new keyword
// list, device or buffer size. Only when listening.
void restart_listener();

// Makes a running listener hear the keywords now in force (KEYWORD_MAP, GRAMMAR_STRING) without
// a restart: its worker makes a recognizer for them at its next look at the stream (within
// about 40 ms), goes on reading the same open stream, feeds the new recognizer the sound not fed
// yet, and announces the keywords as a start does ("🎙️ Listening for: ..." between rule
// lines). Nothing while the listener is idle or stopping (the next start takes the keywords in
// force). UI thread.
void hear_new_keywords();

// The context every command the listener starts runs in (keyboard, clock, log, flags, "<stop>",
// macro threads, addons). The start-up sequence sets the program's before the listener can
// start; a test sets its own. Until one is set, commands run in a default macro::Context, which
// has no keyboard. Any thread.
void set_macro_context(macro::Context context);

// The end of the listener worker started last, once it has closed its stream and logged its
// last line (ready at once, or not valid, when none runs). UI thread.
std::shared_future<void> last_worker_end();

// Waits until no listener worker is running (at exit, after is_listening was cleared). Returns
// false when the deadline passed first.
bool wait_for_worker_end(std::chrono::milliseconds deadline);

// The line of 45 "-" that frames the listener's announcements.
const std::string& rule_line();

// A look at each buffer the worker hands to the recognizer, for tests and benchmarks: the
// observer runs on the worker thread once right before the buffer is fed (`fed` false) and once
// right after the recognizer has taken it and given its result (`fed` true), before the keywords
// are looked for. `at` is the steady clock's time of the call. No observer by default.
struct FeedEvent {
    bool fed = false;
    const char* audio = nullptr;  // `frames` 16-bit mono samples
    long frames = 0;
    std::chrono::steady_clock::time_point at;
};
void set_feed_observer(std::function<void(const FeedEvent&)> observer);

}  // namespace listener
