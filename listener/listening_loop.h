#pragma once

// The listener worker's body behind small seams: the sound source, the recognizer, the clock,
// the start of a macro and the posting of a stop are handed in, so the rules of the loop run the
// same against PortAudio and libvosk as against scripted stand-ins.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/ordered_map.h"
#include "listener/hearing_board.h"
#include "listener/push_to_talk.h"
#include "listener/recognizer.h"
#include "listener/sound_source.h"
#include "macro/command.h"
#include "platform/clock.h"

namespace listener {

// One listener worker's life, shared between the worker and the UI thread.
struct Worker {
    std::atomic<bool> stop{false};
    // Counts the changes of the keywords in force that the worker is to take up without a
    // restart (listener::hear_new_keywords): each one it has not seen yet makes it renew its
    // recognizer.
    std::atomic<unsigned> keywords_changed{0};
    std::promise<void> done;
};

// What a worker opens at its start and closes at its end: the input stream and a fresh
// recognizer.
class ListenerDevice {
  public:
    virtual ~ListenerDevice() = default;
    // Opens the stream and creates the recognizer; logs and returns false on failure.
    virtual bool open() = 0;
    virtual SoundSource& source() = 0;
    virtual Recognizer& recognizer() = 0;
    // Replaces the recognizer by a new one for the keywords in force (GRAMMAR_STRING) while the
    // stream stays open; recognizer() is the new one from then on. Logs and returns false on
    // failure.
    virtual bool renew_recognizer() = 0;
    // Stops and closes the stream if one is open, and logs the outcome.
    virtual void close() = 0;
};

struct LoopParts {
    SoundSource* source = nullptr;
    Recognizer* recognizer = nullptr;
    platform::Clock* clock = nullptr;
    // False once the loop is to end (the listener was stopped).
    std::function<bool()> keep_running;
    // Starts a detected keyword's command: each of its branches on its own macro thread.
    std::function<void(const macro::Command&)> start_macro;
    // Asks the UI thread to stop the listener.
    std::function<void()> post_stop;
    // Told, after post_stop, that the source failed while listening (the device or its sound
    // server went away), with the audio library's description. Optional.
    std::function<void(const std::string& error)> device_lost;
    // Push-to-talk: the recognizer gets only the sound recorded while the gate is open, and at
    // each closing the utterance going on ends (what it holds may fire). nullptr: always open.
    const PushToTalkGate* gate = nullptr;
    // Where what is heard is shown; nullptr: nowhere.
    HearingBoard* board = nullptr;
    // Asked at every look at the source: nullptr to go on with the recognizer in use, or the
    // recognizer to go on with, made for keywords that changed meanwhile. The sound not fed yet
    // goes to the new one, and what the old one had heard of the utterance going on is
    // forgotten. Empty: the recognizer never changes.
    std::function<Recognizer*()> next_recognizer;
};

// What one run of the loop saw.
struct LoopStats {
    long buffers_fed = 0;
    long overflows = 0;       // input overflows the stream reported (sound lost, not an error)
    long dropped_frames = 0;  // old sound dropped because the worker fell behind
    long buffers_closed = 0;  // read while push-to-talk was closed, and not fed
    long flushes = 0;         // utterances ended by push-to-talk closing
};

// Whether speech that holds no keyword is kept from firing one: the recognizer also gets the
// model's unknown-word entry, so that it can hear talk as talk. On by default; takes effect at
// the next start of the listener.
void set_ignore_other_speech(bool on);
bool ignore_other_speech();

// A keyword found in a text: its place in the keyword map and the bytes it covers in the text.
struct KeywordOccurrence {
    std::size_t keyword = 0;
    std::size_t at = 0;
    std::size_t length = 0;
};

// The keywords of `keywords` that occur in `text`, in the order of the text. A keyword is found
// anywhere, also inside a longer word or phrase; where two overlap, the one that comes first in
// the profile holds the place ("go" in "go left" when "go" comes first). The recognizer's
// unknown-word entry is not text to match.
std::vector<KeywordOccurrence> keyword_occurrences(const core::KeywordMap& keywords,
                                                   const std::string& text);

// Step 4 of the worker: reads buffers, feeds the recognizer, detects keywords, until
// keep_running() turns false or the source or the recognizer fails.
LoopStats run_listening_loop(const LoopParts& parts);

struct WorkerParts {
    std::function<std::unique_ptr<ListenerDevice>()> make_device;
    platform::Clock* clock = nullptr;
    std::function<void(const macro::Command&)> start_macro;
    std::function<void()> post_stop;
    std::function<void(const std::string& error)> device_lost;
    const PushToTalkGate* gate = nullptr;
    HearingBoard* board = nullptr;
    // How long a worker waits for its predecessor before it says so in the log.
    std::chrono::milliseconds predecessor_patience{2000};
};

// The line logged when a predecessor keeps the stream longer than predecessor_patience.
inline constexpr const char* kPredecessorStillClosing =
    "Warning: the previous listener is still closing its stream; waiting for it.";

// The whole worker: waits until `previous` (the former worker) has let go of the stream, opens
// the device unless it was told to stop meanwhile, announces the keywords, runs the loop and
// closes the device on every path. Each change counted in self.keywords_changed renews the
// recognizer at the loop's next look at the stream and announces the keywords again; a renewal
// that fails stops the listener.
void run_worker(Worker& self, const std::shared_future<void>& previous, const WorkerParts& parts);

}  // namespace listener
