// vosk_probe: runs the real libvosk on recorded sound, the way the listener feeds it, and prints
// what the recognizer reports. For tests and benchmarks.
//
//   vosk_probe [--grammar JSON] [--frames N] [--log-level L] MODEL_DIR INPUT...
//
// INPUT is a WAV file (16 kHz, mono, 16-bit PCM), ":silence=SECONDS" (digital silence) or ":reset"
// (vosk_recognizer_reset). The inputs are fed one after the other to one grammar recognizer, in
// reads of N frames (default 4096, the listener's default buffer). Standard output, one event a
// line, fields separated by tabs, times in seconds of audio fed so far:
//
//   loaded   <milliseconds to load the model>
//   partial  <time>  <text>    the partial result, whenever it changes
//   final    <time>  <text>    accept_waveform reported the end of an utterance
//   reset    <time>
//   end      <time>  <text>    vosk_recognizer_final_result after the last input
//   stats    audio_s=<s>  cpu_s=<s>  cpu_per_audio_s=<ratio>   (CPU time of feeding and results)
//
// Exit status: 0 done, 1 the model did not load, 2 bad arguments or input, 3 recognizer failure.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "listener/vosk_api.h"

namespace {

constexpr int kSampleRate = 16000;

struct Options {
    std::string grammar = R"(["jump", "reload", "go left", "[unk]"])";
    int frames = 4096;
    int log_level = -1;
    std::string model_dir;
    std::vector<std::string> inputs;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "vosk_probe: " << problem << "\n"
              << "usage: vosk_probe [--grammar JSON] [--frames N] [--log-level L] MODEL_DIR "
                 "INPUT...\n"
                 "INPUT: file.wav (16 kHz mono 16-bit) | :silence=SECONDS | :reset\n";
    std::exit(2);
}

Options parse_args(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                usage(a + " needs a value");
            return args[++i];
        };
        try {
            if (a == "--grammar") {
                o.grammar = value();
            } else if (a == "--frames") {
                o.frames = std::stoi(value());
            } else if (a == "--log-level") {
                o.log_level = std::stoi(value());
            } else if (o.model_dir.empty()) {
                o.model_dir = a;
            } else {
                o.inputs.push_back(a);
            }
        } catch (const std::logic_error&) {
            usage("bad number for " + a);
        }
    }
    if (o.model_dir.empty() || o.inputs.empty())
        usage("need a model folder and at least one input");
    if (o.frames <= 0)
        usage("--frames must be positive");
    return o;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The sample bytes (16-bit little-endian) of a 16 kHz mono 16-bit PCM WAV file.
std::string read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error(path + ": not a WAV file");
    bool format_ok = false;
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const std::size_t size = le32(s, at + 4);
        const std::size_t body = at + 8;
        if (body + size > s.size() && id != "data")
            break;
        if (id == "fmt " && size >= 16) {
            const std::uint16_t format = le16(s, body);
            format_ok = (format == 1 || format == 0xFFFE) && le16(s, body + 2) == 1 &&
                        le32(s, body + 4) == kSampleRate && le16(s, body + 14) == 16;
        } else if (id == "data") {
            if (!format_ok)
                throw std::runtime_error(path + ": need 16 kHz mono 16-bit PCM");
            std::size_t n = std::min(size, s.size() - body);
            return s.substr(body, n - n % 2);
        }
        at = body + size + (size & 1);
    }
    throw std::runtime_error(path + ": no sound data");
}

std::string member(const char* json_text, const char* name) {
    return core::json::string_member(json_text, name).value_or("");
}

double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

class Probe {
  public:
    Probe(VoskRecognizer* recognizer, int frames) : rec_(recognizer), frames_(frames) {}

    // Feeds the samples in reads of `frames_` frames; false on a recognizer error.
    bool feed(const std::string& bytes) {
        const std::size_t step = static_cast<std::size_t>(frames_) * 2;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            const std::size_t n = std::min(step, bytes.size() - at);
            samples_fed_ += n / 2;
            const int ended =
                vosk_recognizer_accept_waveform(rec_, bytes.data() + at, static_cast<int>(n));
            if (ended < 0) {
                std::cerr << "vosk_probe: accept_waveform failed at " << now() << " s\n";
                return false;
            }
            if (ended == 1) {
                event("final", member(vosk_recognizer_result(rec_), "text"));
                last_partial_.clear();
            } else {
                std::string partial = member(vosk_recognizer_partial_result(rec_), "partial");
                if (partial != last_partial_) {
                    event("partial", partial);
                    last_partial_ = partial;
                }
            }
        }
        return true;
    }

    void reset() {
        vosk_recognizer_reset(rec_);
        std::printf("reset\t%.3f\n", now());
        std::fflush(stdout);
        last_partial_.clear();
    }

    void finish() { event("end", member(vosk_recognizer_final_result(rec_), "text")); }

    double now() const { return static_cast<double>(samples_fed_) / kSampleRate; }

  private:
    void event(const char* kind, const std::string& text) {
        std::printf("%s\t%.3f\t%s\n", kind, now(), text.c_str());
        std::fflush(stdout);
    }

    VoskRecognizer* rec_;
    int frames_;
    std::uint64_t samples_fed_ = 0;
    std::string last_partial_;
};

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse_args(argc, argv);

    // Read every input first, so that the CPU figure covers recognition only.
    std::vector<std::optional<std::string>> sounds;  // nullopt: a reset
    for (const auto& in : opt.inputs) {
        try {
            if (in == ":reset") {
                sounds.emplace_back(std::nullopt);
            } else if (in.rfind(":silence=", 0) == 0) {
                const double seconds = std::stod(in.substr(9));
                if (!(seconds >= 0.0))
                    throw std::runtime_error("negative silence");
                sounds.emplace_back(
                    std::string(static_cast<std::size_t>(seconds * kSampleRate) * 2, '\0'));
            } else {
                sounds.emplace_back(read_wav(in));
            }
        } catch (const std::exception& e) {
            usage(std::string("bad input ") + in + ": " + e.what());
        }
    }

    vosk_set_log_level(opt.log_level);
    const auto load_start = std::chrono::steady_clock::now();
    VoskModel* model = vosk_model_new(opt.model_dir.c_str());
    const std::chrono::duration<double, std::milli> load_time =
        std::chrono::steady_clock::now() - load_start;
    if (model == nullptr) {
        std::cerr << "vosk_probe: the model in " << opt.model_dir << " did not load\n";
        return 1;
    }
    std::printf("loaded\t%.1f\n", load_time.count());
    VoskRecognizer* recognizer =
        vosk_recognizer_new_grm(model, static_cast<float>(kSampleRate), opt.grammar.c_str());
    if (recognizer == nullptr) {
        std::cerr << "vosk_probe: no recognizer for grammar " << opt.grammar << "\n";
        vosk_model_free(model);
        return 3;
    }

    Probe probe(recognizer, opt.frames);
    const double cpu_start = cpu_seconds();
    bool ok = true;
    for (const auto& sound : sounds) {
        if (!sound) {
            probe.reset();
        } else if (!probe.feed(*sound)) {
            ok = false;
            break;
        }
    }
    if (ok)
        probe.finish();
    const double cpu = cpu_seconds() - cpu_start;
    const double audio = probe.now();
    std::printf("stats\taudio_s=%.3f\tcpu_s=%.4f\tcpu_per_audio_s=%.5f\n", audio, cpu,
                audio > 0.0 ? cpu / audio : 0.0);

    vosk_recognizer_free(recognizer);
    vosk_model_free(model);
    return ok ? 0 : 3;
}
