#include "listener/audio_input.h"

#include "core/config.h"
#include "core/json.h"
#include "core/log.h"
#include "core/post.h"
#include "core/state.h"
#include "listener/listening.h"
#include "listener/speech_model.h"

namespace listener {

std::optional<std::string> device_name(int index) {
    // Pa_GetDeviceCount returns a negative error code on failure; every index then counts as out
    // of range and the result is nullopt.
    if (index < 0 || index >= Pa_GetDeviceCount())
        return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr)
        return std::nullopt;
    return std::string(info->name);
}

void initialize_default_mic() {
    if (auto stored = core::MIC_INDEX.load()) {
        if (auto name = device_name(*stored)) {
            core::print_to_ui("Loaded Microphone set: " + *name +
                              " (Index: " + std::to_string(*stored) + ")");
            return;
        }
        core::print_to_ui("Warning: Loaded Microphone Index " + std::to_string(*stored) +
                          " is invalid (Device not found). Resetting to system default.");
        core::MIC_INDEX = std::nullopt;
    }
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    auto name = index == paNoDevice ? std::nullopt : device_name(index);
    if (!name) {
        core::print_to_ui(
            "Warning: Could not detect default microphone. You must select one manually. "
            "No default input device is available.");
        return;
    }
    core::MIC_INDEX = index;
    core::print_to_ui("Default Microphone set: " + *name + " (Index: " + std::to_string(index) +
                      ")");
}

core::OrderedMap<int> get_mic_list() {
    core::OrderedMap<int> devices;
    int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0)
            devices.set(info->name, i);
    }
    return devices;
}

namespace {

// The index of the device called `name` now: the input device of that name the device list
// offers, else any device of that name (a stored index need not name an input device).
std::optional<int> device_called(const std::string& name) {
    if (const int* index = get_mic_list().get(name))
        return *index;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        if (device_name(i) == name)
            return i;
    }
    return std::nullopt;
}

}  // namespace

bool reread_audio_devices() {
    if (!no_worker_running())
        return false;
    const std::optional<int> index = core::MIC_INDEX.load();
    const std::optional<std::string> name = index ? device_name(*index) : std::nullopt;
    Pa_Terminate();
    if (const PaError error = Pa_Initialize(); error != paNoError) {
        core::print_to_ui(std::string("ERROR: Could not read the audio devices again: ") +
                          Pa_GetErrorText(error));
        return false;
    }
    if (!name || device_name(*index) == name)
        return true;
    const std::string was = " (Index: " + std::to_string(*index) + ")";
    if (const std::optional<int> now = device_called(*name)) {
        core::set_mic_index(*now);
        core::print_to_ui("Microphone " + *name + " is now Index " + std::to_string(*now) +
                          " in the device list read again" + was);
    } else {
        core::set_mic_index(std::nullopt);
        core::print_to_ui("Warning: Microphone " + *name + was +
                          " is no longer present. Choose one in Select Microphone.");
    }
    return true;
}

std::string recognizer_grammar(const std::string& keywords, VoskModel* model) {
    if (!ignore_other_speech() || !model_knows_word(model, kUnknownWord))
        return keywords;
    try {
        const core::JsonValue phrases = core::parse_json(keywords, core::JsonDialect::strict);
        if (phrases.kind != core::JsonValue::Kind::array)
            return keywords;
        std::string grammar = "[";
        for (const auto& phrase : phrases.elements) {
            if (phrase.kind != core::JsonValue::Kind::string)
                return keywords;
            core::append_json_string(grammar, phrase.text);
            grammar += ", ";
        }
        core::append_json_string(grammar, kUnknownWord);
        return grammar + "]";
    } catch (const std::exception&) {
        return keywords;  // not a list of phrases: the recognizer will say so
    }
}

VoskRecognizer* new_recognizer(std::string& error) {
    VoskModel* loaded = model();
    if (loaded == nullptr) {
        error = "the speech model is not loaded";
        return nullptr;
    }
    const std::string grammar = recognizer_grammar(core::GRAMMAR_STRING.get(), loaded);
    VoskRecognizer* made =
        vosk_recognizer_new_grm(loaded, static_cast<float>(kSampleRate), grammar.c_str());
    if (made == nullptr)
        error = "the recognizer refused the grammar " + grammar;
    return made;
}

// Last resort for a stream that close_stream did not take: abort drops pending buffers instead of
// waiting for them, and nothing is logged. After close_stream the pointer is null, so only the
// recognizer is left to free.
AudioSession::~AudioSession() {
    if (stream != nullptr) {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
    }
    if (recognizer != nullptr)
        vosk_recognizer_free(recognizer);
}

void AudioSession::close_stream() {
    if (stream == nullptr)
        return;
    PaError err = paNoError;
    if (Pa_IsStreamActive(stream) == 1)
        err = Pa_StopStream(stream);
    PaError close_err = Pa_CloseStream(stream);
    if (err == paNoError)
        err = close_err;
    stream = nullptr;
    if (err == paNoError) {
        core::print_to_ui(std::string("Worker thread successfully closed ") +
                          core::AUDIO_LIBRARY_NAME + " stream.");
    } else {
        core::print_to_ui(std::string("Error during worker thread final stream close: ") +
                          Pa_GetErrorText(err));
    }
}

bool reset_audio_stream(AudioSession& session) {
    if (session.stream != nullptr) {
        PaError err = Pa_StopStream(session.stream);
        PaError close_err = Pa_CloseStream(session.stream);
        if (err == paNoError)
            err = close_err;
        if (err != paNoError) {
            core::print_to_ui(std::string("Error cleaning up existing stream: ") +
                              Pa_GetErrorText(err));
        }
        session.stream = nullptr;
    }
    auto mic = core::MIC_INDEX.load();
    if (!mic) {
        // A start without a microphone is refused before a worker runs; should one get here,
        // the listener goes back to idle all the same.
        core::print_to_ui(kNoMicrophoneLine);
        if (core::main_window_exists && core::is_listening)
            core::post_to_ui(0, [] { stop_listening(); });
        return false;
    }
    const int frames = core::frames_per_buffer.load();
    std::string error;
    if (session.recognizer != nullptr) {
        vosk_recognizer_free(session.recognizer);
        session.recognizer = nullptr;
    }
    session.recognizer = new_recognizer(error);
    auto name = device_name(*mic);
    if (error.empty() && !name)
        error = "Invalid device";
    if (error.empty() && frames <= 0)
        error = "Invalid number of frames per buffer: " + std::to_string(frames);
    if (error.empty()) {
        PaStreamParameters input{};
        input.device = *mic;
        input.channelCount = 1;
        input.sampleFormat = paInt16;
        input.suggestedLatency = Pa_GetDeviceInfo(*mic)->defaultLowInputLatency;
        PaStream* stream = nullptr;
        PaError err =
            Pa_OpenStream(&stream, &input, nullptr, kSampleRate, static_cast<unsigned long>(frames),
                          paClipOff, nullptr, nullptr);
        if (err == paNoError) {
            err = Pa_StartStream(stream);
            if (err != paNoError)
                Pa_CloseStream(stream);
        }
        if (err == paNoError) {
            session.stream = stream;
        } else {
            error = Pa_GetErrorText(err);
        }
    }
    if (!error.empty()) {
        core::print_to_ui("FATAL ERROR opening audio stream on index " + std::to_string(*mic) +
                          ": " + error);
        if (core::main_window_exists && core::is_listening) {
            core::post_to_ui(0, [] { stop_listening(); });
        }
        return false;
    }
    core::print_to_ui("✅ Audio stream reinitialized (Mic: " + *name +
                      ", Buffer: " + std::to_string(frames) + ")");
    return true;
}

namespace {

SourceStatus status_of(PaError error) {
    if (error == paNoError)
        return {};
    if (error == paInputOverflowed)
        return {SourceStatus::Kind::overflowed, {}};
    return {SourceStatus::Kind::error, Pa_GetErrorText(error)};
}

// The member `name` of a result of the library: a JSON object such as { "partial" : "jump" }.
std::string result_member(const char* json, const char* name) {
    return core::json::string_member(json, name).value_or("");
}

}  // namespace

// Pa_IsStreamActive gives 0 for inactive and a negative code on error; comparing with 1 treats
// both as not active.
bool PortAudioSource::is_active() {
    return session_.stream != nullptr && Pa_IsStreamActive(session_.stream) == 1;
}

SourceStatus PortAudioSource::available(long& frames) {
    frames = Pa_GetStreamReadAvailable(session_.stream);
    if (frames >= 0)
        return {};
    // A negative count is an error code; paInputOverflowed only says sound was lost.
    const auto error = static_cast<PaError>(frames);
    // Callers never see the negative code as a frame count.
    frames = 0;
    return status_of(error);
}

// Samples are 16-bit mono, so `into` needs two bytes per frame: 1600 frames fill 3200 bytes.
// Pa_ReadStream blocks until it has them all, so the loop asks only for what available() reported.
SourceStatus PortAudioSource::read(char* into, long frames) {
    return status_of(Pa_ReadStream(session_.stream, into, static_cast<unsigned long>(frames)));
}

// The length is in bytes, not samples. The loop reads result() after a 1, partial_result() after a
// 0, and stops on a negative value.
int VoskSpeechRecognizer::accept_waveform(const char* data, int bytes) {
    return vosk_recognizer_accept_waveform(session_.recognizer, data, bytes);
}

std::string VoskSpeechRecognizer::result() {
    return result_member(vosk_recognizer_result(session_.recognizer), "text");
}

std::string VoskSpeechRecognizer::partial_result() {
    return result_member(vosk_recognizer_partial_result(session_.recognizer), "partial");
}

std::string VoskSpeechRecognizer::final_result() {
    return result_member(vosk_recognizer_final_result(session_.recognizer), "text");
}

bool AudioDevice::open() {
    // A model whose files changed since they were last checked is checked again before a
    // recognizer is made on it: the library could crash the program on damaged files.
    std::string problem;
    if (!model_still_usable(problem)) {
        core::print_to_ui("ERROR: The speech model cannot be used: " + problem + ". Cannot start.");
        if (core::main_window_exists) {
            core::post_to_ui(0, [problem] {
                stop_listening();
                show_unusable_model_box(problem, core::BoxOrigin::background);
            });
        }
        return false;
    }
    return reset_audio_stream(session_);
}

bool AudioDevice::renew_recognizer() {
    std::string error;
    VoskRecognizer* made = new_recognizer(error);
    if (made == nullptr) {
        core::print_to_ui("ERROR: Could not make a recognizer for the new keywords: " + error +
                          ". Stopping listener.");
        return false;
    }
    if (session_.recognizer != nullptr)
        vosk_recognizer_free(session_.recognizer);
    session_.recognizer = made;
    return true;
}

}  // namespace listener
