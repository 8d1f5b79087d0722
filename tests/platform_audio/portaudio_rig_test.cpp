// PortAudio against the virtual microphone (tests/rig/vmic.sh): what the listener relies on.
// The stream is opened as the listener opens it (paInt16, mono, 16 kHz, 1024 frames per buffer)
// and read as the listener must read it: wait on Pa_GetStreamReadAvailable in short slices,
// read only what is there. A Pa_ReadStream that blocks waiting for sound does not return when
// another thread stops the stream on this path.

#include <portaudio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/rig_slot.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::RunningProgram;
using testing_support::TempDir;

// At this rate a buffer of 1024 frames holds 64 ms of sound.
constexpr double kSampleRate = 16000.0;
constexpr unsigned long kFramesPerBuffer = 1024;
// A sample louder than this is sound; the rig's silence is exact zeros.
constexpr int kSoundThreshold = 1000;

// Clock is the steady clock, so a change of the system time cannot distort a measured span.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a rig script to its end; its exit status (-1 when it had to be killed).
int run_script(const std::vector<std::string>& args, std::string* output = nullptr) {
    RunningProgram script("bash", args);
    int status = script.wait(60s);
    // Standard output comes first and the error output after it, not interleaved as they were
    // written.
    if (output)
        *output = script.output() + script.errors();
    return status;
}

// The samples of a 16 kHz mono 16-bit PCM WAV file.
std::vector<int16_t> read_wav(const std::filesystem::path& path) {
    const std::string bytes = testing_support::read_file(path);
    // The bytes are copied out because a field in the string need not be aligned for its type.
    // They are taken in the machine's own byte order, which has to be little-endian to match WAV.
    // Neither helper checks bounds; that is left to the code around them.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a WAV file: " + path.string());
    bool format_ok = false;
    // Walks the chunks that follow the 12-byte RIFF header. Each has a 4-byte id and a 4-byte size
    // before its body, and chunks other than "fmt " and "data" are stepped over.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = u32(at + 4);
        const size_t body = at + 8;
        // A chunk that claims more bytes than the file has ends the walk, which then reports a
        // missing data chunk.
        if (body + size > bytes.size())
            break;
        // The fields are the format tag (1 is PCM), the channel count, the sample rate and, at
        // offset 14, the bits per sample. This chunk has to come before "data", or the samples are
        // rejected.
        if (id == "fmt ")
            format_ok = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 &&
                        u16(body + 14) == 16;
        if (id == "data") {
            if (!format_ok)
                throw std::runtime_error("not 16 kHz mono 16-bit PCM: " + path.string());
            std::vector<int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + body, samples.size() * 2);
            return samples;
        }
        // Chunk bodies are padded to an even length and the padding is not part of the size: a
        // body of 5 bytes moves the position by 6.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("no data chunk in " + path.string());
}

// First and one past the last index of a sample louder than the threshold.
std::optional<std::pair<size_t, size_t>> sound_span(const std::vector<int16_t>& samples) {
    // Widened to int before abs, so that -32768 has a positive counterpart.
    auto loud = [](int16_t s) { return std::abs(static_cast<int>(s)) > kSoundThreshold; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return std::nullopt;
    // base() of a reverse iterator points one past the element it found, which gives the exclusive
    // end directly. With loud samples at 3 and 7 the result is {3, 8}. The search cannot fail,
    // since a first loud sample exists.
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return std::pair{static_cast<size_t>(first - samples.begin()),
                     static_cast<size_t>(last - samples.begin())};
}

// Covers the half-open range [begin, end), the form sound_span returns. An empty range gives 0
// instead of dividing by zero.
double rms(const std::vector<int16_t>& samples, size_t begin, size_t end) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

// The rig's list of devices, for the test log.
void print_devices() {
    // PortAudio reports failure as a negative count, in which case the loop below prints nothing.
    const PaDeviceIndex count = Pa_GetDeviceCount();
    std::cout << "PortAudio devices (" << count << "), default input " << Pa_GetDefaultInputDevice()
              << ":\n";
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        std::cout << "  " << i << " '" << info->name << "' host "
                  << Pa_GetHostApiInfo(info->hostApi)->name << ", max input channels "
                  << info->maxInputChannels << ", max output channels " << info->maxOutputChannels
                  << ", default rate " << info->defaultSampleRate << '\n';
    }
}

// Ties Pa_Initialize to one matching Pa_Terminate, which must run only when the initialisation
// succeeded. Copying is ruled out because a copy would terminate a second time. Streams have to be
// closed before this object goes.
class PortAudioSession {
  public:
    PortAudioSession() : error_(Pa_Initialize()) {}
    ~PortAudioSession() {
        if (error_ == paNoError)
            Pa_Terminate();
    }
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
    PaError error() const { return error_; }

  private:
    PaError error_;
};

// The default input device opened and started in the listener's format.
class InputStream {
  public:
    // Does not throw: a failure is left in error(), which callers must check before they use
    // get().
    InputStream() {
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice) {
            error_ = paDeviceUnavailable;
            return;
        }
        // The braces matter: they also set the host-specific stream info to null, which PortAudio
        // would otherwise try to read.
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = 1;
        params.sampleFormat = paInt16;
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        const auto start = Clock::now();
        // No output parameters make this a recording stream, and no callback selects the blocking
        // interface, without which Pa_ReadStream could not be used.
        error_ = Pa_OpenStream(&stream_, &params, nullptr, kSampleRate, kFramesPerBuffer, paClipOff,
                               nullptr, nullptr);
        if (error_ != paNoError) {
            // Keeps the destructor away from a stream that was never opened. When only the start
            // fails, the pointer stays set, so the opened stream still gets closed.
            stream_ = nullptr;
            return;
        }
        open_seconds_ = seconds_since(start);
        error_ = Pa_StartStream(stream_);
        start_seconds_ = seconds_since(start) - open_seconds_;
    }
    // Whatever thread reads from the stream must have ended by now, as it holds the bare pointer.
    // The tests declare the reader after the stream, so it is destroyed first.
    ~InputStream() {
        if (stream_) {
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
        }
    }
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    PaStream* get() const { return stream_; }
    PaError error() const { return error_; }
    double open_seconds() const { return open_seconds_; }
    double start_seconds() const { return start_seconds_; }

  private:
    PaStream* stream_ = nullptr;
    PaError error_ = paNoError;
    double open_seconds_ = 0;
    double start_seconds_ = 0;
};

// The listener's way of reading, on a thread of its own: poll the available frames in 5 ms
// slices, read only what is there, look at the stop flag between slices.
class PollingReader {
  public:
    // Starts reading at once, which works only because thread_ is the last member: everything
    // run() touches is already constructed. finished_ has also taken its future from done_ before
    // the promise moves into the lambda. The lambda is mutable because set_value changes the
    // promise it owns.
    explicit PollingReader(PaStream* stream)
        : stream_(stream), thread_([this, done = std::move(done_)]() mutable {
              run();
              done.set_value();
          }) {}
    // Waits without a limit, so a caller that fears a hung read should use stop_within first.
    // After that has succeeded the thread is no longer joinable and nothing is left to do.
    ~PollingReader() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    PollingReader(const PollingReader&) = delete;
    PollingReader& operator=(const PollingReader&) = delete;

    // Asks the loop to end; true when it did within the deadline (the thread is then joined).
    bool stop_within(std::chrono::milliseconds deadline) {
        stop_ = true;
        // std::thread has no join with a time limit, so the wait is on the future that the thread
        // fulfils when run() returns. On false the flag stays set and the thread is still running.
        if (finished_.wait_for(deadline) != std::future_status::ready)
            return false;
        thread_.join();
        return true;
    }

    struct Snapshot {
        std::vector<int16_t> samples;
        // When the sample at each index arrived (the end of its read).
        std::vector<std::pair<size_t, Clock::time_point>> arrivals;
        // Overflows are not listed here, because their samples are kept.
        std::vector<PaError> errors;
        // Has a meaning only when errors is not empty.
        Clock::time_point first_error_at;
    };
    Snapshot snapshot() const {
        // All four members are copied under one lock, so the indices in arrivals fit the samples
        // of the same snapshot.
        std::lock_guard lock(mutex_);
        return {samples_, arrivals_, errors_, first_error_at_};
    }
    size_t sample_count() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    bool saw_sound() const { return saw_sound_; }
    bool saw_error() const {
        std::lock_guard lock(mutex_);
        return !errors_.empty();
    }

  private:
    void run() {
        // Room for four buffers, 256 ms of sound. The stream is mono, so one frame is one sample.
        std::vector<int16_t> buffer(kFramesPerBuffer * 4);
        while (!stop_) {
            // A positive result is a number of frames, zero means nothing yet, and a negative one
            // is an error code.
            const long available = Pa_GetStreamReadAvailable(stream_);
            if (available <= 0) {
                if (available < 0)
                    record_error(static_cast<PaError>(available));
                // An error does not end the loop, only the stop flag does. A lasting error is
                // therefore recorded again about every 5 ms.
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // Asking for no more than is available keeps the read from blocking, and the buffer
            // size caps it as well. With 5000 frames waiting, 4096 are read now and the rest on
            // the next round, without a sleep in between.
            const auto frames =
                std::min<unsigned long>(static_cast<unsigned long>(available), buffer.size());
            const PaError error = Pa_ReadStream(stream_, buffer.data(), frames);
            // An overflow means that earlier input was lost, while the samples just read are still
            // good, so they are kept.
            if (error != paNoError && error != paInputOverflowed) {
                record_error(error);
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // Locked only after the read, so that snapshot() and the counters never wait for
            // PortAudio.
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), buffer.begin(), buffer.begin() + frames);
            // Stores the size after the insert, which is one past the last index of this read.
            arrivals_.emplace_back(samples_.size(), Clock::now());
            if (std::any_of(buffer.begin(), buffer.begin() + frames, [](int16_t s) {
                    return std::abs(static_cast<int>(s)) > kSoundThreshold;
                }))
                saw_sound_ = true;
        }
    }
    void record_error(PaError error) {
        std::lock_guard lock(mutex_);
        if (errors_.empty())
            first_error_at_ = Clock::now();
        errors_.push_back(error);
    }

    PaStream* stream_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> saw_sound_{false};
    // Guards the samples, arrivals, errors and the time of the first error; the two flags are
    // atomic and need no lock. It is mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<std::pair<size_t, Clock::time_point>> arrivals_;
    std::vector<PaError> errors_;
    Clock::time_point first_error_at_;
    std::promise<void> done_;
    // Must stay between done_ and thread_: it needs the promise constructed, and has to take the
    // future before the thread's lambda moves that promise away.
    std::future<void> finished_ = done_.get_future();
    std::thread thread_;
};

// When the sample at `index` had arrived.
Clock::time_point arrival_of(const PollingReader::Snapshot& snap, size_t index) {
    // The ends are exclusive and ascending, so the first one above the index belongs to the read
    // that brought it. With ends 1024 and 2048, index 1023 is in the first read and 1024 in the
    // second.
    for (const auto& [end, when] : snap.arrivals)
        if (index < end)
            return when;
    // An index past the last read gets the last arrival. The snapshot must hold at least one.
    return snap.arrivals.back().second;
}

// A 440 Hz tone at half scale, made by sox in the microphone's own format.
std::filesystem::path make_tone(const TempDir& dir, double seconds) {
    const auto path = dir / "tone.wav";
    std::string output;
    // Bash passes the arguments after the script as $0 and $1, so a path with spaces needs no
    // quoting of its own. The -D option turns dithering off, which would add noise to the samples.
    const int status = run_script({"-c",
                                   "sox -D -n -r 16000 -c 1 -b 16 -e signed-integer \"$0\" "
                                   "synth \"$1\" sine 440 vol 0.5",
                                   path.string(), std::to_string(seconds)},
                                  &output);
    if (status != 0)
        throw std::runtime_error("sox failed: " + output);
    return path;
}

class VirtualMicrophone : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
            << "run through CTest: the test needs the rig's environment";
        ASSERT_EQ(session_.error(), paNoError) << Pa_GetErrorText(session_.error());
    }
    // Constructed before SetUp runs, so the rig's environment must already be in place when the
    // process starts.
    PortAudioSession session_;
};

TEST_F(VirtualMicrophone, DefaultInputDeviceTakesTheListenerFormat) {
    print_devices();
    ASSERT_GT(Pa_GetDeviceCount(), 0);
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    ASSERT_NE(device, paNoDevice);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    ASSERT_NE(info, nullptr);
    EXPECT_GE(info->maxInputChannels, 1) << info->name;

    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = info->defaultLowInputLatency;
    // Asks about the format without opening a stream.
    EXPECT_EQ(Pa_IsFormatSupported(&params, nullptr, kSampleRate), paFormatIsSupported);
}

TEST_F(VirtualMicrophone, PlayedToneArrivesUnchangedInRealTime) {
    TempDir dir;
    constexpr double kToneSeconds = 1.5;
    const auto tone_path = make_tone(dir, kToneSeconds);
    const std::vector<int16_t> tone = read_wav(tone_path);
    // The sine starts near zero, so its first samples lie below the threshold. Cutting the
    // recording by the same threshold lines both up on the same sample.
    const auto tone_span = sound_span(tone);
    ASSERT_TRUE(tone_span.has_value());
    const size_t tone_length = tone_span->second - tone_span->first;

    InputStream stream;
    ASSERT_EQ(stream.error(), paNoError) << Pa_GetErrorText(stream.error());
    std::cout << "Pa_OpenStream " << stream.open_seconds() * 1000 << " ms, Pa_StartStream "
              << stream.start_seconds() * 1000 << " ms\n";
    PollingReader reader(stream.get());
    // The microphone is live before anything is played: silence flows.
    ASSERT_TRUE(testing_support::poll_until(
        [&] { return reader.sample_count() >= kFramesPerBuffer; }, 5s, 10ms));
    EXPECT_FALSE(reader.saw_sound()) << "sound before anything was played";

    RunningProgram player(
        "bash", {BRENVALE_SPEAK_SCRIPT, "--mic", testing_support::vmic_dir().string(), "--file",
                 tone_path.string()});
    ASSERT_EQ(player.wait(30s), 0) << player.errors();
    // paplay returns once the sink has played the tone; let the monitor hand over the rest and
    // a quarter second of silence after it.
    const size_t wanted = [&] {
        // The tone's first loud sample fixes where it began; from there 24000 samples of tone and
        // 4000 of silence (0.25 s) must follow. A result of 0 stands for no sound at all.
        const auto snap = reader.snapshot();
        const auto span = sound_span(snap.samples);
        return span ? span->first + tone.size() + 4000 : 0;
    }();
    ASSERT_GT(wanted, 0u) << "no sound arrived while the tone was played";
    ASSERT_TRUE(
        testing_support::poll_until([&] { return reader.sample_count() >= wanted; }, 10s, 10ms));
    // The reader has ended before the snapshot is taken, so the recording can no longer grow.
    ASSERT_TRUE(reader.stop_within(2s));

    const auto snap = reader.snapshot();
    EXPECT_TRUE(snap.errors.empty()) << "first error: " << Pa_GetErrorText(snap.errors.front());
    const auto span = sound_span(snap.samples);
    ASSERT_TRUE(span.has_value());
    const size_t length = span->second - span->first;
    EXPECT_NEAR(static_cast<double>(length), static_cast<double>(tone_length),
                0.02 * static_cast<double>(tone_length))
        << "the tone arrived with another length";
    const double level = rms(snap.samples, span->first, span->second);
    const double tone_level = rms(tone, tone_span->first, tone_span->second);
    EXPECT_NEAR(level, tone_level, 0.05 * tone_level) << "the tone arrived at another level";

    // The rig plays 16 kHz mono into a 16 kHz mono sink: nothing resamples, mixes or scales.
    size_t identical = 0;
    // The bound on the recording keeps a short one from being read past its end; it then shows up
    // as a lower count.
    for (size_t i = 0; i < tone_length && span->first + i < snap.samples.size(); ++i)
        identical += snap.samples[span->first + i] == tone[tone_span->first + i];
    EXPECT_EQ(identical, tone_length) << "tone samples that arrived bit-identical";

    // Paced like a real microphone: the tone takes its own duration to arrive.
    const double arrival = std::chrono::duration<double>(arrival_of(snap, span->second - 1) -
                                                         arrival_of(snap, span->first))
                               .count();
    std::cout << "tone of " << kToneSeconds << " s arrived over " << arrival << " s\n";
    // The lower bound is loose because arrivals are the ends of whole reads, so the measured span
    // can be shorter than the tone itself.
    EXPECT_GT(arrival, 0.7 * kToneSeconds) << "faster than real time";
    EXPECT_LT(arrival, kToneSeconds + 2.0) << "far slower than real time";
}

// A PulseAudio daemon of the test's own, ended while a stream records from it.
class DyingSoundServer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string output;
        ASSERT_EQ(run_script({BRENVALE_VMIC_SCRIPT, "start", rig_.path().string()}, &output), 0)
            << output;
        // Set only after a successful start, so TearDown does not stop a server that never ran.
        started_ = true;
        const std::string pulse = (rig_ / "pulse").string();
        // These variables must be set before PortAudio is initialised below, which is why the
        // session is an optional and not a plain member. They stay set for the rest of the
        // process.
        setenv("ALSA_CONFIG_PATH", (pulse + "/asound.conf").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + pulse + "/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (pulse + "/client.conf").c_str(), 1);
        setenv("PULSE_COOKIE", (pulse + "/cookie").c_str(), 1);
        session_.emplace();
        ASSERT_EQ(session_->error(), paNoError) << Pa_GetErrorText(session_->error());
    }
    void TearDown() override {
        // Runs also after the test has stopped the server itself, so the status is ignored.
        if (started_)
            run_script({BRENVALE_VMIC_SCRIPT, "stop", rig_.path().string()});
    }
    // Declared before the session, so the directory outlives it: members are destroyed in reverse
    // order.
    TempDir rig_;
    bool started_ = false;
    std::optional<PortAudioSession> session_;
};

TEST_F(DyingSoundServer, PollingReaderStopsOnRequest) {
    TempDir dir;
    // Long enough that the tone is still playing when the server is stopped.
    const auto tone_path = make_tone(dir, 5.0);
    // On the heap so that the test can close the stream at a chosen moment and time it.
    auto stream = std::make_unique<InputStream>();
    ASSERT_EQ(stream->error(), paNoError) << Pa_GetErrorText(stream->error());
    PollingReader reader(stream->get());
    RunningProgram player("bash", {BRENVALE_SPEAK_SCRIPT, "--mic", rig_.path().string(), "--file",
                                   tone_path.string()});
    // Proves that the stream delivers sound before the server goes; without it, silence afterwards
    // would say nothing.
    ASSERT_TRUE(testing_support::poll_until([&] { return reader.saw_sound(); }, 10s, 10ms))
        << player.errors();

    // The daemon goes away mid-stream, sound still playing.
    std::string output;
    const auto stopping = Clock::now();
    ASSERT_EQ(run_script({BRENVALE_VMIC_SCRIPT, "stop", rig_.path().string()}, &output), 0)
        << output;
    std::cout << "vmic.sh stop took " << seconds_since(stopping) * 1000 << " ms\n";
    // Counted once the stop script has returned, so samples that arrive during the shutdown are
    // not held against the reader.
    const size_t at_death = reader.sample_count();
    EXPECT_NE(player.wait(10s), 0) << "the player outlived its sound server";

    // From then on the reader gets an error, or no data beyond what was buffered.
    const bool error_seen =
        testing_support::poll_until([&] { return reader.saw_error(); }, 3s, 10ms);
    const size_t late_samples = reader.sample_count() - at_death;
    // Without an error, up to 8000 more samples, half a second of sound, pass as leftovers from
    // buffers.
    EXPECT_TRUE(error_seen || late_samples <= static_cast<size_t>(kSampleRate / 2))
        << late_samples << " samples arrived after the sound server had gone";
    const auto snap = reader.snapshot();
    std::cout << "after the daemon died: " << late_samples << " more samples, "
              << snap.errors.size() << " error(s)";
    if (!snap.errors.empty())
        std::cout
            << ", the first " << snap.errors.front() << " (" << Pa_GetErrorText(snap.errors.front())
            << ") "
            << std::chrono::duration<double, std::milli>(snap.first_error_at - stopping).count()
            << " ms after vmic.sh stop began";
    std::cout << "; Pa_GetStreamReadAvailable now " << Pa_GetStreamReadAvailable(stream->get())
              << ", Pa_IsStreamActive " << Pa_IsStreamActive(stream->get()) << '\n';

    const auto asked = Clock::now();
    const bool ended = reader.stop_within(2s);
    std::cout << "reader ended " << seconds_since(asked) * 1000 << " ms after its stop flag\n";
    if (!ended) {
        ADD_FAILURE() << "the read loop did not end within 2 s of its stop flag";
        // Returning would run the reader's destructor, whose join has no time limit. _Exit skips
        // destructors and TearDown alike; the server has been stopped above.
        std::_Exit(1);  // the hung thread can be neither joined nor left behind
    }

    // Stopping and closing the dead stream returns as well.
    const auto closing = Clock::now();
    // Comes after the reader's thread was joined, so nothing uses the stream any more. No deadline
    // is set here: a close that hangs would hang the test.
    stream.reset();
    std::cout << "Pa_StopStream + Pa_CloseStream on the dead stream: "
              << seconds_since(closing) * 1000 << " ms\n";
}

}  // namespace
