// The listener's timing and cost on a rig of its own, printed as plain figures (bench/run.sh):
//   bench_listener WORK_DIR [UTTERANCES_PER_SIZE]
// WORK_DIR gets the synthetic speech model (tests/rig/make_test_model.sh, kept between runs), a
// private virtual microphone (tests/rig/vmic.sh) and scratch files. The bench starts its own Xvfb
// (first free display) and a key recorder on it, and runs the real listener code: PortAudio
// through the virtual microphone, libvosk with the synthetic model, XTest key presses.
//
// How each figure is taken:
// - "played": a reference reader, a PortAudio callback stream on the same microphone with 80
//   frames (5 ms) per buffer, stamps every sample's arrival; the moment the last loud sample of a
//   keyword arrived there stands for the moment it was played into the microphone (the sound
//   server forwards the sink's samples to every recorder of its monitor alike).
// - "fed": the listener's feed observer (listener::set_feed_observer) stamps each buffer when
//   the recognizer has taken it and given its result. Audio path delay = fed - played, for the
//   buffer holding the keyword's last loud sample; the buffer is found by its samples, which the
//   rig delivers bit-exact to both readers.
// - detection: the "🎙️ Detected" log line (log observer, on the worker thread); KeyPress: the
//   key recorder's CLOCK_MONOTONIC stamp when it read the event from its X connection (the same
//   clock as std::chrono::steady_clock).
// - CPU: the worker thread's CPU clock read by the feed observer before and after each buffer; the
//   recognizer calls (libvosk) are the time between the two, the rest of the worker is the
//   program's loop. Process CPU (getrusage) is taken over the same spans, without the reference
//   reader running. Resident memory from /proc/self/status and /proc/self/smaps.

#include <portaudio.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_reader.h"
#include "bench/rig.h"
#include "core/log.h"
#include "core/state.h"
#include "listener/listening.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "macro/executor.h"
#include "platform/keyboard.h"
#include "profiles/activation.h"
#include "tests/support/event_loop.h"
#include "tests/support/key_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::ReferenceReader;
using bench::SoundLog;
using testing_support::RunningProgram;

// The event loop sleeps 10 ms between passes, as a real one does between events: the process's
// CPU figures must not count a busy wait.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds deadline) {
    return testing_support::pump_until(done, deadline, 10ms);
}

const fs::path kRigScripts = BRENVALE_RIG_SCRIPTS;
const fs::path kKeyRecorder = KEY_RECORDER_PATH;
constexpr int kSampleRate = 16000;
constexpr int kLoud = 300;  // a sample this loud is speech; the rig's silence is exact zeros
constexpr double kGapSeconds = 1.0;

// Keyword, key it presses, key's name in the recorder.
struct Binding {
    const char* keyword;
    const char* key;
    const char* sym;
};
const Binding kBindings[] = {{"jump", "j", "j"}, {"reload", "r", "r"}, {"fire", "f", "f"},
                             {"map", "m", "m"},  {"scan", "s", "s"},   {"boost", "b", "b"}};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// The figures go to the bench's standard output; the program's own log lines (which it writes to
// standard output) go to WORK_DIR/listener.log.
FILE* g_figures = stdout;

void say(const std::string& line) {
    std::fprintf(g_figures, "%s\n", line.c_str());
    std::fflush(g_figures);
}

std::string fmt(double v, int decimals = 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs a command to its end, the event loop running meanwhile; fails the bench on an error.
std::string run_tool(const std::vector<std::string>& argv, std::chrono::seconds deadline = 300s) {
    auto done = std::async(std::launch::async, [argv, deadline] {
        RunningProgram child(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
        const int status = child.wait(deadline);
        return std::pair{status, child.output() + child.errors()};
    });
    pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, deadline + 10s);
    auto [status, output] = done.get();
    if (status != 0) {
        std::string line;
        for (const auto& a : argv)
            line += a + " ";
        fail(line + "failed (" + std::to_string(status) + "): " + output);
    }
    return output;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// kB of the process's resident memory (VmRSS), and of the mappings of libvosk.so.
long rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}
long library_rss_kb(const std::string& name) {
    std::ifstream in("/proc/self/smaps");
    long total = 0;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < 16) {
            inside = line.find(name) != std::string::npos;
        } else if (inside && line.starts_with("Rss:")) {
            total += std::stol(line.substr(4));
        }
    }
    return total;
}

struct Stats {
    std::size_t n = 0;
    double median = NAN, p95 = NAN, min = NAN, max = NAN;
};
Stats stats(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const double pos = q * static_cast<double>(v.size() - 1);
        const auto lo = static_cast<std::size_t>(std::floor(pos));
        const auto hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
    };
    s.median = at(0.5);
    s.p95 = at(0.95);
    s.min = v.front();
    s.max = v.back();
    return s;
}
std::string show(const Stats& s) {
    return "median " + fmt(s.median) + " ms, p95 " + fmt(s.p95) + " ms (min " + fmt(s.min) +
           ", max " + fmt(s.max) + ", n=" + std::to_string(s.n) + ")";
}

// Sample indexes where utterances end: the last loud sample before at least kGapSeconds of
// quiet (or before the end of what was heard, if that much quiet followed).
std::vector<std::size_t> utterance_ends(const int16_t* samples, std::size_t count) {
    std::vector<std::size_t> ends;
    std::optional<std::size_t> last_loud;
    const auto gap = static_cast<std::size_t>(kGapSeconds * kSampleRate);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(static_cast<int>(samples[i])) >= kLoud) {
            if (last_loud && i - *last_loud > gap)
                ends.push_back(*last_loud);
            last_loud = i;
        }
    }
    if (last_loud && count - *last_loud > gap)
        ends.push_back(*last_loud);
    return ends;
}

// What the feed observer sees of the listener.
struct FeedLog {
    std::mutex mutex;
    bool keep_sound = false;
    SoundLog* sound = nullptr;                                   // the fed samples, when keep_sound
    std::vector<std::pair<std::size_t, Clock::time_point>> fed;  // (end index, fed at)
    std::size_t frames = 0;
    double cpu_first = -1, cpu_last = 0, cpu_recognizer = 0, cpu_before = 0;
    Clock::time_point before_at;
    std::vector<double> recognizer_ms;

    void reset(bool keep) {
        std::lock_guard lock(mutex);
        keep_sound = keep;
        if (sound)
            sound->clear();
        fed.clear();
        frames = 0;
        cpu_first = -1;
        cpu_last = cpu_recognizer = 0;
        recognizer_ms.clear();
    }
    void on_feed(const listener::FeedEvent& e) {
        const double cpu = thread_cpu_seconds();
        std::lock_guard lock(mutex);
        if (!e.fed) {
            if (cpu_first < 0)
                cpu_first = cpu;
            cpu_before = cpu;
            before_at = e.at;
            if (keep_sound && sound)
                sound->add(reinterpret_cast<const int16_t*>(e.audio),
                           static_cast<std::size_t>(e.frames), e.at);
            return;
        }
        if (cpu_first < 0)
            return;
        frames += static_cast<std::size_t>(e.frames);
        cpu_recognizer += cpu - cpu_before;
        cpu_last = cpu;
        recognizer_ms.push_back(seconds(e.at - before_at) * 1000);
        fed.emplace_back(sound ? sound->count() : frames, e.at);
    }
    std::optional<Clock::time_point> fed_time_of(std::size_t index) {
        std::lock_guard lock(mutex);
        for (const auto& [end, at] : fed)
            if (index < end)
                return at;
        return std::nullopt;
    }
};

struct KeyPress {
    std::string sym;
    Clock::time_point at;
};

std::vector<KeyPress> key_presses(const std::string& recorder_output) {
    std::vector<KeyPress> out;
    for (const auto& key : testing_support::parse_key_log(recorder_output)) {
        if (!key.press)
            continue;
        out.push_back({key.sym, Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(key.monotonic)))});
    }
    return out;
}

class Bench {
  public:
    Bench(fs::path work, int utterances) : work_(std::move(work)), utterances_(utterances) {}

    void run() {
        static int argc = 1;
        static char name[] = "bench_listener";
        static char* argv[] = {name, nullptr};
        qt_ = std::make_unique<QCoreApplication>(argc, argv);
        fs::create_directories(work_);
        g_figures = fdopen(dup(fileno(stdout)), "w");
        if (g_figures == nullptr ||
            std::freopen((work_ / "listener.log").c_str(), "w", stdout) == nullptr)
            fail("cannot send the program's log to " + (work_ / "listener.log").string());
        build_model();
        start_display();
        start_microphone();
        make_sounds();
        set_up_listener();
        measure_cost();
        for (int frames : {1024, 2048, 4096, 8192})
            measure_delays(frames);
        print_goals();
    }

    ~Bench() {
        core::is_listening = false;
        listener::wait_for_worker_end(5s);
        listener::set_macro_context({});
        listener::set_feed_observer(nullptr);
        log_.reset();
        if (pa_ready_)
            Pa_Terminate();
        recorder_.reset();
        if (rig_started_) {
            RunningProgram stopping(
                "bash", {(kRigScripts / "vmic.sh").string(), "stop", (work_ / "rig").string()});
            stopping.wait(60s);
        }
        xvfb_.reset();
    }

  private:
    void build_model() {
        std::vector<std::string> argv{"bash", (kRigScripts / "make_test_model.sh").string(),
                                      (work_ / "test-model").string()};
        for (const auto& b : kBindings)
            argv.push_back(b.keyword);
        run_tool(argv);
    }

    void start_display() { say("display " + bench::start_own_display(xvfb_)); }

    void start_microphone() {
        const fs::path rig = work_ / "rig";
        run_tool({"bash", (kRigScripts / "vmic.sh").string(), "start", rig.string()});
        rig_started_ = true;
        bench::use_virtual_microphone(rig);
    }

    // One WAV per keyword, and for the delay runs a sequence of keywords, each followed by
    // 3 s of silence (more than the debounce time: every keyword fires).
    void make_sounds() {
        const fs::path dir = work_ / "sounds";
        fs::create_directories(dir);
        std::vector<std::string> concat{"sox"};
        for (const auto& b : kBindings) {
            const fs::path wav = dir / (std::string(b.keyword) + ".wav");
            run_tool({"bash", (kRigScripts / "speak.sh").string(), wav.string(), b.keyword});
        }
        const fs::path silence = dir / "silence.wav";
        run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                  silence.string(), "trim", "0", "3.0"});
        for (int i = 0; i < utterances_; ++i) {
            const auto& b = kBindings[static_cast<std::size_t>(i) % std::size(kBindings)];
            concat.push_back((dir / (std::string(b.keyword) + ".wav")).string());
            concat.push_back(silence.string());
            sequence_.push_back(b);
        }
        sequence_wav_ = dir / "sequence.wav";
        concat.push_back(sequence_wav_.string());
        run_tool(concat);
        // The speech phase of the cost measurement: keywords 1.5 s apart, about 20 s.
        std::vector<std::string> speech{"sox"};
        const fs::path short_silence = dir / "short-silence.wav";
        run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                  short_silence.string(), "trim", "0", "1.0"});
        for (int i = 0; i < 12; ++i) {
            speech.push_back(
                (dir / (std::string(kBindings[static_cast<std::size_t>(i) % 6].keyword) + ".wav"))
                    .string());
            speech.push_back(short_silence.string());
        }
        speech_wav_ = dir / "speech.wav";
        speech.push_back(speech_wav_.string());
        run_tool(speech);
    }

    void play(const fs::path& wav) {
        run_tool({"bash", (kRigScripts / "speak.sh").string(), "--mic", (work_ / "rig").string(),
                  "--file", wav.string()});
    }

    void set_up_listener() {
        vosk_set_log_level(-1);
        if (Pa_Initialize() != paNoError)
            fail("Pa_Initialize failed");
        pa_ready_ = true;
        core::reset_state();
        core::Paths paths = core::make_paths(work_);
        paths.MODEL_NAME = "test-model";
        paths.MODEL_PATH = work_ / "test-model";
        core::set_paths(paths);
        const long before_model = rss_kb();
        if (!listener::initialize_vosk_model())
            fail("the model did not load");
        model_kb_ = rss_kb() - before_model;

        core::main_window_exists = true;
        core::MIC_INDEX = Pa_GetDefaultInputDevice();
        // The default debounce time; the keywords are 3 s apart.
        core::DEBOUNCE_TIME = 1.0;
        core::KeywordMap keywords;
        for (const auto& b : kBindings)
            keywords.set(b.keyword, b.key);
        core::ProfileSet set;
        set.set("Bench", keywords);
        core::MACROS_DATA.store(set);
        profiles::activate_profile("Bench");

        recorder_ = std::make_unique<RunningProgram>(
            kKeyRecorder, std::vector<std::string>{"3600", "--monotonic"});
        if (!recorder_->wait_for_output("ready\n", 20s))
            fail("the key recorder did not start: " + recorder_->errors());
        macro::Context context;
        context.keyboard = platform::make_system_keyboard();
        listener::set_macro_context(std::move(context));

        log_.emplace();
        listener::set_feed_observer([this](const listener::FeedEvent& e) { feed_.on_feed(e); });
    }

    void start(int frames) {
        core::frames_per_buffer = frames;
        const std::size_t had = feed_count();
        listener::toggle_listening();
        if (!pump_until([&] { return feed_count() > had + 2; }, 20s))
            fail("the listener did not start");
    }
    void stop() {
        listener::toggle_listening();
        pump_until([] { return !core::is_listening; }, 5s);
        if (!listener::wait_for_worker_end(5s))
            fail("the listener worker did not end");
        pump_until([] { return false; }, 300ms);  // the button's 200 ms task
    }
    std::size_t feed_count() {
        std::lock_guard lock(feed_.mutex);
        return feed_.fed.size();
    }

    // Waits until the listener has taken in `secs` of sound more.
    void listen_for(double secs) {
        std::size_t start;
        {
            std::lock_guard lock(feed_.mutex);
            start = feed_.frames;
        }
        const auto target = start + static_cast<std::size_t>(secs * kSampleRate);
        if (!pump_until(
                [&] {
                    std::lock_guard lock(feed_.mutex);
                    return feed_.frames >= target;
                },
                std::chrono::milliseconds(static_cast<int>(secs * 1000) + 20000)))
            fail("the listener stopped taking in sound");
    }

    struct Cost {
        double audio_s, worker_s, recognizer_s, process_s;
    };
    Cost take_cost(double process_before) {
        std::lock_guard lock(feed_.mutex);
        return {static_cast<double>(feed_.frames) / kSampleRate, feed_.cpu_last - feed_.cpu_first,
                feed_.cpu_recognizer, process_cpu_seconds() - process_before};
    }
    static void print_cost(const std::string& what, const Cost& c) {
        say("  " + what + " (" + fmt(c.audio_s, 1) +
            " s of audio, CPU seconds per second of audio):");
        say("    libvosk (recognizer calls)      " + fmt(c.recognizer_s / c.audio_s, 5));
        say("    program's loop (worker, rest)   " +
            fmt((c.worker_s - c.recognizer_s) / c.audio_s, 5));
        say("    whole process                   " + fmt(c.process_s / c.audio_s, 5) +
            "  (with PortAudio's and libpulse's threads and the event loop)");
    }

    void measure_cost() {
        say("== listener cost at 4096 frames per buffer (the default)");
        before_start_kb_ = rss_kb();
        start(4096);
        feed_.reset(false);
        double cpu0 = process_cpu_seconds();
        listen_for(20.0);
        print_cost("silence", take_cost(cpu0));

        feed_.reset(false);
        cpu0 = process_cpu_seconds();
        play(speech_wav_);
        listen_for(0.5);
        print_cost("speech, a keyword every 1.5 s", take_cost(cpu0));
        listening_kb_ = rss_kb();
        stop();
        pump_until([] { return false; }, 3000ms);  // commands started by the speech complete

        const long vosk_code_kb = library_rss_kb("libvosk");
        const long recognizer_kb = one_recognizer_kb();
        say("  resident memory (kB):");
        say("    process while listening               " + std::to_string(listening_kb_));
        say("    libvosk: its code (libvosk.so)        " + std::to_string(vosk_code_kb));
        say("    libvosk: the loaded model             " + std::to_string(model_kb_) +
            "  (the synthetic test model; a real model is far larger)");
        say("    libvosk: one recognizer, fed 1 s      " + std::to_string(recognizer_kb));
        say("    listener start (recognizer, stream, worker, sound server client) " +
            std::to_string(listening_kb_ - before_start_kb_));
        say("    the rest: program, Qt, other libraries " +
            std::to_string(listening_kb_ - vosk_code_kb - model_kb_ -
                           (listening_kb_ - before_start_kb_)));
    }

    // Resident memory a recognizer for the profile's grammar takes once it has heard 1 s.
    long one_recognizer_kb() {
        const long before = rss_kb();
        VoskRecognizer* rec = vosk_recognizer_new_grm(listener::model(), kSampleRate,
                                                      core::GRAMMAR_STRING.get().c_str());
        std::vector<char> silence(static_cast<std::size_t>(kSampleRate) * 2, 0);
        vosk_recognizer_accept_waveform(rec, silence.data(), static_cast<int>(silence.size()));
        const long after = rss_kb();
        vosk_recognizer_free(rec);
        return after - before;
    }

    void measure_delays(int frames) {
        const double buffer_ms = 1000.0 * frames / kSampleRate;
        say("== " + std::to_string(frames) + " frames per buffer (" + fmt(buffer_ms, 0) + " ms), " +
            std::to_string(utterances_) + " keywords");
        const std::size_t capacity = static_cast<std::size_t>(kSampleRate) *
                                     (static_cast<std::size_t>(utterances_) * 4 + 30);
        SoundLog reference(capacity);
        reference.reserve_pieces(capacity / 40);
        SoundLog fed(capacity);
        fed.reserve_pieces(capacity / 512);
        {
            std::lock_guard lock(feed_.mutex);
            feed_.sound = &fed;
        }
        log_->clear();
        const std::size_t presses_before = key_presses(recorder_->output()).size();

        start(frames);
        std::optional<ReferenceReader> reader;
        reader.emplace(reference);
        feed_.reset(true);
        listen_for(0.5);
        play(sequence_wav_);
        listen_for(kGapSeconds + 2.0 * frames / kSampleRate + 0.5);
        reader.reset();
        stop();
        {
            std::lock_guard lock(feed_.mutex);
            feed_.sound = nullptr;
        }

        std::vector<double> recognizer_ms;
        {
            std::lock_guard lock(feed_.mutex);
            recognizer_ms = feed_.recognizer_ms;
        }
        const auto ref_ends = utterance_ends(reference.samples(), reference.count());
        const auto fed_ends = utterance_ends(fed.samples(), fed.count());
        std::vector<double> reference_gaps;
        for (std::size_t i = 1; i < reference.pieces(); ++i)
            reference_gaps.push_back(
                seconds(reference.piece_time(i) - reference.piece_time(i - 1)) * 1000);
        if (ref_ends.size() != sequence_.size() || fed_ends.size() != sequence_.size()) {
            say("  keyword ends found: reference " + std::to_string(ref_ends.size()) +
                ", listener " + std::to_string(fed_ends.size()) + ", played " +
                std::to_string(sequence_.size()) + ": figures skipped");
            return;
        }

        std::vector<double> path, to_press, end_to_press;
        std::vector<std::pair<std::string, Clock::time_point>> detections;
        for (const auto& entry : log_->entries()) {
            if (entry.line.starts_with("🎙️ Detected: "))
                detections.push_back({entry.line, entry.at});
        }
        const auto presses = key_presses(recorder_->output());
        std::size_t next_press = presses_before;
        std::size_t next_detection = 0;
        int missed = 0;
        for (std::size_t k = 0; k < sequence_.size(); ++k) {
            const auto played = reference.time_of(ref_ends[k]);
            const auto fed_at = feed_.fed_time_of(fed_ends[k]);
            if (played && fed_at)
                path.push_back(seconds(*fed_at - *played) * 1000);
            // The detection of this keyword and the press of its key, in order.
            const std::string want =
                std::string("🎙️ Detected: '") + sequence_[k].keyword + "'";
            while (next_detection < detections.size() && detections[next_detection].first != want)
                ++next_detection;
            while (next_press < presses.size() && presses[next_press].sym != sequence_[k].sym)
                ++next_press;
            if (next_detection >= detections.size() || next_press >= presses.size()) {
                ++missed;
                continue;
            }
            to_press.push_back(seconds(presses[next_press].at - detections[next_detection].second) *
                               1000);
            if (played)
                end_to_press.push_back(seconds(presses[next_press].at - *played) * 1000);
            ++next_detection;
            ++next_press;
        }
        const Stats p = stats(path);
        say("  audio path delay, last sample played -> buffer fed:  " + show(p));
        say("    goal: median <= " + fmt(buffer_ms / 2 + 20, 0) +
            " ms (half a buffer + 20 ms): " + (p.median <= buffer_ms / 2 + 20 ? "met" : "NOT met"));
        say("  recognizer call per buffer:                          " + show(stats(recognizer_ms)));
        say("  detection -> KeyPress at the X recorder:             " + show(stats(to_press)));
        say("  keyword end (last sample played) -> KeyPress:        " + show(stats(end_to_press)) +
            "  (the pause after the word included; negative: fired before the word ended)");
        say("  reference reader's buffer interval:                  " +
            show(stats(reference_gaps)));
        if (missed > 0)
            say("  keywords without a detection or a key press: " + std::to_string(missed));
        to_press_all_.insert(to_press_all_.end(), to_press.begin(), to_press.end());
    }

    void print_goals() {
        const Stats s = stats(to_press_all_);
        say("== detection -> KeyPress over all buffer sizes: " + show(s));
        say("   goal: median <= 5 ms (KeyPress goes out at the start of the 30 ms press): " +
            std::string(s.median <= 5 ? "met" : "NOT met"));
    }

    fs::path work_;
    int utterances_;
    std::unique_ptr<RunningProgram> xvfb_;
    std::unique_ptr<RunningProgram> recorder_;
    std::unique_ptr<QCoreApplication> qt_;
    bool rig_started_ = false;
    bool pa_ready_ = false;
    fs::path sequence_wav_, speech_wav_;
    std::vector<Binding> sequence_;
    FeedLog feed_;
    std::optional<testing_support::LogCapture> log_;
    std::vector<double> to_press_all_;
    long model_kb_ = 0, before_start_kb_ = 0, listening_kb_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_listener WORK_DIR [UTTERANCES_PER_SIZE]\n");
        return 2;
    }
    const int utterances = argc > 2 ? std::atoi(argv[2]) : 12;
    try {
        Bench bench(fs::absolute(argv[1]), std::max(utterances, 2));
        bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_listener: %s\n", e.what());
        return 1;
    }
    return 0;
}
