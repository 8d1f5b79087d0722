#pragma once

// The speech recognizer as the listening loop uses it: libvosk in the program, a scripted one in
// tests. It gives the words it heard as plain text, separated by spaces ("jump", "go left",
// "[unk] jump" where the grammar has the model's unknown-word entry); the libvosk adapter takes
// them out of the library's JSON.

#include <string>

namespace listener {

// The recognizer's name for speech that is none of the grammar's phrases.
inline constexpr const char* kUnknownWord = "[unk]";

class Recognizer {
  public:
    virtual ~Recognizer() = default;
    // Feeds `bytes` bytes of sound: 1 when an utterance ended (its final text is ready), 0 when
    // only a partial text is, negative when the sound could not be decoded.
    virtual int accept_waveform(const char* data, int bytes) = 0;
    // The text of the utterance that has just ended. The next sound starts a new utterance.
    virtual std::string result() = 0;
    // The text of the utterance going on, as far as it has been heard.
    virtual std::string partial_result() = 0;
    // Ends the utterance going on as if it had ended by itself, with the sound fed so far (the
    // sound stops here: push-to-talk closed), and gives its final text. The next sound starts a
    // new utterance.
    virtual std::string final_result() = 0;
};

}  // namespace listener
