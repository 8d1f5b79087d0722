#pragma once

// Where the listening loop takes its sound from: the microphone's input stream in the program
// (PortAudio), a scripted source in tests. 16-bit mono samples at 16 kHz.

#include <string>

namespace listener {

inline constexpr int kSampleRate = 16000;

struct SourceStatus {
    enum class Kind {
        ok,
        overflowed,  // the device dropped sound because it was not read in time; not an error
        error,
    };
    Kind kind = Kind::ok;
    std::string error;  // the audio library's description, for Kind::error
};

class SoundSource {
  public:
    virtual ~SoundSource() = default;
    // True while the stream delivers sound.
    virtual bool is_active() = 0;
    // Sets `frames` to the number of frames that can be read now without waiting (0 on an
    // overflow or an error).
    virtual SourceStatus available(long& frames) = 0;
    // Reads `frames` frames (at most what available() reported) into `into`. The data is good on
    // Kind::ok and Kind::overflowed.
    virtual SourceStatus read(char* into, long frames) = 0;
    // Stops the stream for a while and starts it again (push-to-talk closed for long): while
    // stopped the device records nothing and nothing is to be read, and the device stays open
    // for a quick start. Kind::error when the library refuses (a device gone).
    virtual SourceStatus pause() = 0;
    virtual SourceStatus resume() = 0;
};

}  // namespace listener
