// The listening loop on any recognizer texts: what the recognizer says after each buffer of
// sound, and whether that sound was loud or silent, drive the loop on a virtual clock.
//
// Input: the first byte chooses the debounce time (0, 0.1, 1 or 3 s, bits 0-1) and whether
// other speech is ignored (bit 2); then one line per buffer of 100 ms: a first byte 'F' when the
// utterance ends with it (anything else: a partial text), a second byte 'L' when the buffer is
// loud (anything else: silence), the rest of the line the recognizer's text.
//
// Rules: every command that starts is bound to a keyword found in the text given after the
// buffer it started at; two detections are more than the debounce time apart, and at most one
// comes per buffer; every detection is logged once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "listener/listening_loop.h"
#include "macro/command.h"
#include "platform/virtual_clock.h"

namespace {

using namespace std::chrono_literals;

constexpr long kBufferFrames = 1600;
constexpr std::size_t kMostBuffers = 200;

struct Heard {
    std::string text;
    bool final = false;
    bool loud = false;
};

class ScriptedSource final : public listener::SoundSource {
  public:
    ScriptedSource(platform::Clock& clock, const std::vector<Heard>& script)
        : clock_(clock), script_(script) {}
    bool is_active() override { return true; }
    listener::SourceStatus available(long& frames) override {
        const auto elapsed = clock_.now().time_since_epoch();
        const auto due =
            std::min<std::size_t>(static_cast<std::size_t>(elapsed / 100ms), script_.size());
        frames = static_cast<long>(due) * kBufferFrames - taken_;
        return {};
    }
    listener::SourceStatus read(char* into, long frames) override {
        for (long i = 0; i < frames; ++i, ++taken_) {
            const bool loud = script_[static_cast<std::size_t>(taken_ / kBufferFrames)].loud;
            const auto sample = static_cast<std::int16_t>(loud ? (taken_ & 0x7fff) : 0);
            std::memcpy(into + i * 2, &sample, 2);
        }
        return {};
    }

  private:
    platform::Clock& clock_;
    const std::vector<Heard>& script_;
    long taken_ = 0;
};

class ScriptedRecognizer final : public listener::Recognizer {
  public:
    explicit ScriptedRecognizer(const std::vector<Heard>& script) : script_(script) {}
    int accept_waveform(const char*, int) override {
        ++buffers;
        return current().final ? 1 : 0;
    }
    std::string result() override { return current().text; }
    std::string partial_result() override { return current().text; }
    std::string final_result() override { return buffers == 0 ? "" : current().text; }
    const Heard& current() const { return script_.at(buffers - 1); }

    std::size_t buffers = 0;

  private:
    const std::vector<Heard>& script_;
};

const core::KeywordMap& keywords() {
    static const core::KeywordMap map{{"go", "g"},        {"go left", "l"}, {"jump", "j"},
                                      {"look back", "b"}, {"u", "u"},       {"jump jump", "d"}};
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log also goes to standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fuzz::broken("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const double debounces[] = {0.0, 0.1, 1.0, 3.0};
    const double debounce = debounces[data[0] & 3];
    const bool ignore_other_speech = (data[0] & 4) != 0;
    std::vector<Heard> script;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty() && script.size() < kMostBuffers) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        Heard h;
        h.final = !line.empty() && line[0] == 'F';
        h.loud = line.size() > 1 && line[1] == 'L';
        if (line.size() > 2)
            h.text = std::string(line.substr(2));
        script.push_back(std::move(h));
    }
    if (script.empty())
        return 0;

    core::reset_state();
    core::KEYWORD_MAP.store(keywords());
    core::DEBOUNCE_TIME = debounce;
    core::frames_per_buffer = kBufferFrames;
    core::is_listening = true;
    listener::set_ignore_other_speech(ignore_other_speech);
    int logged = 0;
    core::set_log_observer([&](const std::string& line) {
        if (line.starts_with("🎙️ Detected: '"))
            ++logged;
    });

    platform::VirtualClock clock;
    ScriptedSource source(clock, script);
    ScriptedRecognizer recognizer(script);
    struct Started {
        std::string command;
        std::size_t buffer;
        platform::Clock::time_point at;
    };
    std::vector<Started> started;
    listener::LoopParts parts;
    parts.source = &source;
    parts.recognizer = &recognizer;
    parts.clock = &clock;
    parts.keep_running = [&] { return recognizer.buffers < script.size(); };
    parts.start_macro = [&](const macro::Command& command) {
        started.push_back({command.text, recognizer.buffers, clock.now()});
    };
    parts.post_stop = [] {};
    listener::run_listening_loop(parts);
    core::set_log_observer(nullptr);
    core::is_listening = false;

    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < started.size(); ++i) {
        const Started& s = started[i];
        const std::string text = core::to_lower(core::trim(script[s.buffer - 1].text));
        bool bound = false;
        for (const auto& o : listener::keyword_occurrences(keywords(), text))
            bound =
                bound || (keywords().begin() + static_cast<long>(o.keyword))->second == s.command;
        if (!bound)
            fuzz::broken("a command started that no keyword in the text is bound to",
                         fuzz::shown(input));
        if (i > 0) {
            if (s.buffer == started[i - 1].buffer)
                fuzz::broken("two detections after one buffer", fuzz::shown(input));
            if (std::chrono::duration<double>(s.at - started[i - 1].at).count() <= debounce)
                fuzz::broken("two detections within the debounce time", fuzz::shown(input));
        }
    }
    if (logged != static_cast<int>(started.size()))
        fuzz::broken("a detection not logged once", fuzz::shown(input));
    return 0;
}
