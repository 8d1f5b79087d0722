#pragma once

// The benchmarks' reference reader: a PortAudio callback stream with 5 ms buffers on the default
// microphone stamps the arrival of every piece of sound, so that a moment in the sound (the last
// sample of a word) can be set beside a key press or a buffer fed to the recognizer. The rig's
// virtual microphone delivers the same samples, bit-exact, to every reader.

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
inline constexpr int kReferenceSampleRate = 16000;

// Sound with the time each piece of it arrived, filled by one thread and read after it stopped.
class SoundLog {
  public:
    explicit SoundLog(std::size_t capacity)
        : capacity_(capacity), samples_(new int16_t[capacity]) {}
    void add(const int16_t* data, std::size_t frames, Clock::time_point at) {
        const std::size_t have = count_.load(std::memory_order_relaxed);
        const std::size_t n = std::min(frames, capacity_ - have);
        std::copy(data, data + n, samples_.get() + have);
        pieces_.push_back({have, have + n, at});
        count_.store(have + n, std::memory_order_release);
    }
    void clear() {
        count_ = 0;
        pieces_.clear();
    }
    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    const int16_t* samples() const { return samples_.get(); }
    // When the piece holding sample `index` arrived.
    std::optional<Clock::time_point> time_of(std::size_t index) const {
        auto after = std::upper_bound(pieces_.begin(), pieces_.end(), index,
                                      [](std::size_t i, const Piece& p) { return i < p.begin; });
        if (after == pieces_.begin() || index >= std::prev(after)->end)
            return std::nullopt;
        return std::prev(after)->at;
    }
    void reserve_pieces(std::size_t n) { pieces_.reserve(n); }
    std::size_t pieces() const { return pieces_.size(); }
    Clock::time_point piece_time(std::size_t i) const { return pieces_[i].at; }

  private:
    struct Piece {
        std::size_t begin, end;
        Clock::time_point at;
    };
    std::size_t capacity_;
    std::unique_ptr<int16_t[]> samples_;
    std::atomic<std::size_t> count_{0};
    std::vector<Piece> pieces_;
};

// The reference reader: a callback stream with 5 ms buffers on the default microphone.
class ReferenceReader {
  public:
    explicit ReferenceReader(SoundLog& log) : log_(log) {
        PaStreamParameters in{};
        in.device = Pa_GetDefaultInputDevice();
        in.channelCount = 1;
        in.sampleFormat = paInt16;
        in.suggestedLatency = Pa_GetDeviceInfo(in.device)->defaultLowInputLatency;
        PaError err = Pa_OpenStream(&stream_, &in, nullptr, kReferenceSampleRate, 80, paClipOff,
                                    callback, this);
        if (err == paNoError)
            err = Pa_StartStream(stream_);
        if (err != paNoError)
            throw std::runtime_error(std::string("reference stream: ") + Pa_GetErrorText(err));
    }
    ~ReferenceReader() {
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
    }
    ReferenceReader(const ReferenceReader&) = delete;
    ReferenceReader& operator=(const ReferenceReader&) = delete;

  private:
    static int callback(const void* input, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        static_cast<ReferenceReader*>(self)->log_.add(static_cast<const int16_t*>(input), frames,
                                                      Clock::now());
        return paContinue;
    }
    SoundLog& log_;
    PaStream* stream_ = nullptr;
};

}  // namespace bench
