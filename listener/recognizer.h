#pragma once

// The speech recognizer as the listening loop uses it: libvosk in the program, a scripted one in
// tests. Results are the recognizer's JSON texts: "text" in a final result, "partial" in a
// partial one.

#include <string>

namespace listener {

class Recognizer {
  public:
    virtual ~Recognizer() = default;
    // Feeds `bytes` bytes of sound: 1 when an utterance ended (a final result is ready), 0 when
    // only a partial result is, negative when the sound could not be decoded.
    virtual int accept_waveform(const char* data, int bytes) = 0;
    virtual std::string result() = 0;
    virtual std::string partial_result() = 0;
    // Forgets what was heard so far.
    virtual void reset() = 0;
};

}  // namespace listener
