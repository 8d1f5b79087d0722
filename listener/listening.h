#pragma once

// Listener control: starting and stopping the worker that turns heard keywords into commands.

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "core/error_box.h"
#include "listener/hearing_board.h"
#include "macro/executor.h"

namespace listener {

// The Start/Stop button as the listener drives it; the main window shows these states.
enum class ButtonState { idle, listening, stopping };
inline constexpr const char* kStartListening = "Start Listening";
inline constexpr const char* kStopListening = "Stop Listening";
inline constexpr const char* kStopping = "Stopping...";
inline constexpr int kRestartDelayMs = 750;
inline constexpr int kButtonReenableDelayMs = 200;

// Logged when a start finds no microphone chosen; the listener stays idle.
inline constexpr const char* kNoMicrophoneLine =
    "ERROR: No microphone index is set. Cannot start stream.";

// The box of a microphone lost while listening: which device, what the audio system said, and
// what to do. Never takes the keyboard focus. UI thread.
inline constexpr const char* kMicrophoneErrorTitle = "Microphone Error";
void show_microphone_lost_box(const std::string& error);

// Receives every button state change, on the UI thread. Installed by the main window.
void set_button_view(std::function<void(ButtonState)> view);

// Starts the listener when idle, stops it otherwise. UI thread. With push-to-talk on, its key is
// watched from the start (see follow_push_to_talk); when it cannot be, the listener does not
// start, and a box from `origin` says why.
void toggle_listening(core::BoxOrigin origin = core::BoxOrigin::user);

// Makes the push-to-talk options in force those of the running listener at once, without a
// restart: the mode and release delay, and the key, whose watch starts anew when it changed. A key
// that cannot be watched (no display, a system that refuses it) is said in the log and a box from
// `origin`, and the listener stops: push-to-talk was asked for so that talk fires nothing, so the
// listener never falls back to hearing everything. Does nothing while not listening. UI thread.
void follow_push_to_talk(core::BoxOrigin origin);

// Asks the listener to stop: posts the stop task to the UI thread. Any thread; does nothing
// while the main window does not exist.
void stop_listening();

// Stops a running listener and starts it again 750 ms later, so it picks up a new keyword
// list, device or buffer size; push-to-talk goes on as it was (a toggle left open stays open).
// Only when listening.
void restart_listener();

// What the listener hears now, for the main window's view: the worker's board (the level since
// the last call, the recognizer's words, the last detection) and the push-to-talk state. UI
// thread.
HearingSnapshot take_hearing_snapshot();

// The board the program's listener workers write on.
HearingBoard& hearing_board();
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

// True when the listener is idle and its last worker has ended: nothing holds an audio stream.
// UI thread.
bool no_worker_running();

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
