#pragma once

// What the listener hears, for the main window's view of it: the listener worker writes here as
// it reads sound and hears text; the UI thread takes a snapshot at its own pace (a timer), so the
// worker never posts to it and a fast sound path never floods it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "core/published.h"

namespace listener {

// The push-to-talk state as the view shows it.
enum class PushToTalkShown { off, open, closed };

struct HeardDetection {
    std::string keyword;
    std::chrono::system_clock::time_point at;  // wall-clock time, for the user
    bool operator==(const HeardDetection&) const = default;
};

// The lowest level a snapshot gives: digital silence and anything below it.
inline constexpr float kSilenceDb = -90.0f;

struct HearingSnapshot {
    // The loudest sound read from the microphone since the last snapshot was taken, in dB below
    // full scale (kSilenceDb when nothing was read).
    float level_db = kSilenceDb;
    // The recognizer's words for the utterance going on or, when `text_ended`, for the last one
    // (until the next one brings words): "jump", "[unk]", "[unk] jump"; "" before any.
    std::string text;
    bool text_ended = false;
    std::optional<HeardDetection> last_detection;
    PushToTalkShown push_to_talk = PushToTalkShown::off;
    std::string push_to_talk_key;  // while push_to_talk is not off
    // The microphone has delivered no sound for a while though its stream is open (a stalled sound
    // server): what is heard says nothing then. Set through HearingBoard::set_no_sound.
    bool no_sound = false;
};

class HearingBoard {
  public:
    // The worker's side.
    // A listener starts: no text yet, no sound heard. The last detection stays.
    void begin();
    // `frames` 16-bit samples just read from the microphone.
    void sound(const char* data, long frames);
    // The recognizer's text for the sound fed so far (ended: the utterance's final text).
    void heard(const std::string& text, bool ended);
    void detected(const std::string& keyword);
    void set_no_sound(bool no_sound);

    // The UI's side: everything but the push-to-talk state, which the gate knows. Each snapshot
    // takes the level gathered since the one before.
    HearingSnapshot take_snapshot();

  private:
    struct Words {
        std::string text;
        bool ended = false;
        std::optional<HeardDetection> last_detection;
    };
    std::atomic<float> level_db_{kSilenceDb};
    std::atomic<bool> no_sound_{false};
    core::Published<Words> words_;  // written by the worker thread only
};

// The level in dB below full scale of `frames` 16-bit samples (their mean square), at least
// kSilenceDb.
float sound_level_db(const char* data, long frames);

}  // namespace listener
