#pragma once

// The microphone side of the listener: choosing the input device, listing the devices that can
// record, and opening a fresh stream and recognizer for each listener start.

#include <portaudio.h>

#include <memory>
#include <optional>
#include <string>

#include "core/ordered_map.h"
#include "listener/listening_loop.h"
#include "listener/vosk_api.h"

namespace listener {

// Settles MIC_INDEX at start: keeps a stored index that names a device, else takes the system's
// default input device.
void initialize_default_mic();

// Devices with at least one input channel, name -> index. A name shared by several devices keeps
// the place of the first and the index of the last.
core::OrderedMap<int> get_mic_list();

// PortAudio reads the device list only when it is initialised: this ends and initialises it
// again, so that devices plugged in or removed since show, but only while no listener worker
// runs (UI thread; false when one does, or when the audio system cannot be initialised again,
// which is logged). Device indexes may name other devices afterwards: MIC_INDEX is moved (through
// the settings' owner, which saves it) to the index the same device (by name) has now, with a log
// line; when that device is gone, MIC_INDEX is unset and a warning says to choose one.
bool reread_audio_devices();

// What one listener worker owns from its start to its end.
struct AudioSession {
    PaStream* stream = nullptr;
    VoskRecognizer* recognizer = nullptr;
    AudioSession() = default;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;
    ~AudioSession();
    // Stops (if active) and closes the stream; logs the outcome.
    void close_stream();
};

// The session's stream as the listening loop reads it.
class PortAudioSource final : public SoundSource {
  public:
    explicit PortAudioSource(AudioSession& session) : session_(session) {}
    bool is_active() override;
    SourceStatus available(long& frames) override;
    SourceStatus read(char* into, long frames) override;

  private:
    AudioSession& session_;
};

// The session's recognizer (libvosk).
class VoskSpeechRecognizer final : public Recognizer {
  public:
    explicit VoskSpeechRecognizer(AudioSession& session) : session_(session) {}
    int accept_waveform(const char* data, int bytes) override;
    std::string result() override;
    std::string partial_result() override;
    std::string final_result() override;

  private:
    AudioSession& session_;
};

// The program's device: a PortAudio input stream on MIC_INDEX and a libvosk recognizer.
class AudioDevice final : public ListenerDevice {
  public:
    bool open() override;
    bool renew_recognizer() override;
    SoundSource& source() override { return source_; }
    Recognizer& recognizer() override { return recognizer_; }
    void close() override { session_.close_stream(); }

  private:
    AudioSession session_;
    PortAudioSource source_{session_};
    VoskSpeechRecognizer recognizer_{session_};
};

// The grammar a recognizer gets for `keywords` (GRAMMAR_STRING, a JSON array of phrases): the
// phrases and, while other speech is to be ignored and `model` has one, the model's unknown-word
// entry, so that talk can come out as unknown instead of as the nearest keyword.
std::string recognizer_grammar(const std::string& keywords, VoskModel* model);

// A new recognizer for GRAMMAR_STRING (recognizer_grammar) on the loaded model; nullptr with
// `error` saying why when there is no model or the library refuses the grammar.
VoskRecognizer* new_recognizer(std::string& error);

// Closes whatever `session` holds, creates a new recognizer for GRAMMAR_STRING and opens and
// starts a new input stream on MIC_INDEX with frames_per_buffer frames per buffer. Logs and
// returns false on failure.
bool reset_audio_stream(AudioSession& session);

// The device's name, or nullopt when the index names no device.
std::optional<std::string> device_name(int index);

}  // namespace listener
