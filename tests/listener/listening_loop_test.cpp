// The listening loop's rules on scripted parts: a sound source that delivers given sound at given
// virtual times, a recognizer that answers given texts at given buffers, and a virtual clock that
// only moves when the loop sleeps. Nothing here waits for real time except the one case of a
// predecessor that keeps the stream, which polls the log.
//
// Most rules hold whether other speech is ignored or not; they run with it not ignored, so that a
// keyword fires on the recognizer's first text that holds it. The rules of ignoring other speech
// (bursts of speech, talk around keywords) have tests of their own, on sound that is loud where
// speech is and silent between.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/state.h"
#include "listener/listening.h"
#include "listener/listening_loop.h"
#include "listener/sound_watch.h"
#include "macro/keyword_commands.h"
#include "macro/parse.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using listener::SourceStatus;
using platform::Clock;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::LogCapture;
using Ms = std::chrono::milliseconds;

constexpr long kBufferFrames = 1600;  // 100 ms at 16 kHz
const std::string kRule(45, '-');

// Names a case of a table by its `name` member.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param_info) {
    return param_info.param.name;
}

// Sound whose every sample is its frame number, so a test can tell which part of the recording
// reached the recognizer. It is loud: as loud as speech.
std::vector<char> sound(long first_frame, long frames) {
    std::vector<char> bytes(static_cast<std::size_t>(frames) * 2);
    for (long i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>((first_frame + i) & 0x7fff);
        std::memcpy(bytes.data() + i * 2, &sample, 2);
    }
    return bytes;
}

// Digital silence.
std::vector<char> silence(long frames) {
    return std::vector<char>(static_cast<std::size_t>(frames) * 2, 0);
}

// A quiet hum: far below speech, above silence.
std::vector<char> hum_sound(long frames, std::int16_t amplitude) {
    std::vector<char> bytes(static_cast<std::size_t>(frames) * 2);
    for (long i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(i % 2 == 0 ? amplitude : -amplitude);
        std::memcpy(bytes.data() + i * 2, &sample, 2);
    }
    return bytes;
}

// Time stands still until the loop sleeps. At `stop_at` it sets `stop_flag`, as the UI thread
// would.
class VirtualClock final : public Clock {
  public:
    time_point now() override { return now_; }
    void sleep_until(time_point deadline) override {
        now_ = std::max(now_, deadline);
        ++sleeps;
        if (on_sleep)
            on_sleep();
        if (stop_flag != nullptr && now_ >= at(stop_at))
            *stop_flag = true;
        for (auto& [when, action] : actions_) {
            if (action && now_ >= at(when))
                std::exchange(action, nullptr)();
        }
    }
    // Runs `action` once, in the first sleep that reaches `when`, as another thread would do it
    // at that moment.
    void at_time(Ms when, std::function<void()> action) {
        actions_.emplace_back(when, std::move(action));
    }
    static time_point at(Ms since_start) { return time_point{} + since_start; }
    Ms elapsed() const { return std::chrono::duration_cast<Ms>(now_ - time_point{}); }

    std::atomic<bool>* stop_flag = nullptr;
    Ms stop_at{0};
    int sleeps = 0;
    // Runs after each sleep, with the time moved on.
    std::function<void()> on_sleep;

  private:
    time_point now_{};
    std::vector<std::pair<Ms, std::function<void()>>> actions_;
};

// Delivers sound at given virtual times, and given statuses (overflows, errors) at given times,
// each once, either from the available-frames call or from the read.
class ScriptedSource final : public listener::SoundSource {
  public:
    explicit ScriptedSource(Clock& clock) : clock_(clock) {}

    void deliver(Ms at, long frames) {
        chunks_.push_back({at, sound(next_frame_, frames)});
        next_frame_ += frames;
    }
    void deliver_silence(Ms at, long frames) {
        chunks_.push_back({at, silence(frames)});
        next_frame_ += frames;
    }
    void deliver_hum(Ms at, long frames, std::int16_t amplitude) {
        chunks_.push_back({at, hum_sound(frames, amplitude)});
        next_frame_ += frames;
    }
    // One buffer every 100 ms, from 100 ms to `until`.
    void deliver_buffers_until(Ms until) {
        for (Ms at = 100ms; at <= until; at += 100ms)
            deliver(at, kBufferFrames);
    }
    enum class From { available, read };
    void report(Ms at, From from, SourceStatus status) {
        statuses_.push_back({at, from, std::move(status), false});
    }
    // The next call of available() throws.
    std::optional<Ms> throw_at;

    bool is_active() override { return true; }
    SourceStatus available(long& frames) override {
        if (throw_at && clock_.now() >= VirtualClock::at(*throw_at))
            throw std::runtime_error("the device went away");
        while (!chunks_.empty() && clock_.now() >= VirtualClock::at(chunks_.front().at)) {
            ready_.insert(ready_.end(), chunks_.front().bytes.begin(), chunks_.front().bytes.end());
            chunks_.pop_front();
        }
        if (auto status = due(From::available)) {
            frames = 0;
            return *status;
        }
        frames = static_cast<long>(ready_.size() / 2);
        return {};
    }
    SourceStatus read(char* into, long frames) override {
        EXPECT_LE(frames * 2, static_cast<long>(ready_.size()));
        auto status = due(From::read);
        if (status && status->kind == SourceStatus::Kind::error)
            return *status;
        std::copy_n(ready_.begin(), frames * 2, into);
        ready_.erase(ready_.begin(), ready_.begin() + frames * 2);
        return status.value_or(SourceStatus{});
    }

  private:
    std::optional<SourceStatus> due(From from) {
        for (auto& s : statuses_) {
            if (!s.reported && s.from == from && clock_.now() >= VirtualClock::at(s.at)) {
                s.reported = true;
                return s.status;
            }
        }
        return std::nullopt;
    }
    struct Chunk {
        Ms at;
        std::vector<char> bytes;
    };
    struct Scripted {
        Ms at;
        From from;
        SourceStatus status;
        bool reported;
    };
    Clock& clock_;
    long next_frame_ = 0;
    std::deque<Chunk> chunks_;
    std::deque<char> ready_;
    std::vector<Scripted> statuses_;
};

// Answers a given text at given buffers (1 = the first buffer fed), an empty partial result
// otherwise, and records what it was fed. With `answers_by_time`, the answers are by the time a
// buffer is fed instead (n: from n * 100 ms on the clock), so that they stay with the sound when
// push-to-talk keeps buffers from the recognizer. Asked for a final result, it gives the last
// partial text of the utterance.
class ScriptedRecognizer final : public listener::Recognizer {
  public:
    struct Answer {
        std::string text;
        bool final = false;
    };
    std::map<long, Answer> answers;
    bool answers_by_time = false;
    std::optional<long> fail_at;
    int flushes = 0;

    std::vector<char> fed;
    long buffers = 0;

    // When each buffer was fed, and how often the loop had slept by then.
    const VirtualClock* clock = nullptr;
    std::vector<Ms> fed_at;
    std::vector<int> sleeps_at;

    int accept_waveform(const char* data, int bytes) override {
        ++buffers;
        if (clock != nullptr) {
            fed_at.push_back(clock->elapsed());
            sleeps_at.push_back(clock->sleeps);
        }
        fed.insert(fed.end(), data, data + bytes);
        if (fail_at == buffers)
            return -1;
        const long at = answers_by_time ? clock->elapsed().count() / 100 : buffers;
        auto it = answers.find(at);
        current_ = it == answers.end() ? Answer{} : it->second;
        utterance_ = current_.final ? "" : current_.text.empty() ? utterance_ : current_.text;
        return current_.final ? 1 : 0;
    }
    std::string result() override { return current_.text; }
    std::string partial_result() override { return current_.text; }
    std::string final_result() override {
        ++flushes;
        current_ = {};
        return std::exchange(utterance_, "");
    }

  private:
    Answer current_;
    std::string utterance_;  // the last partial text of the utterance going on
};

class ListeningLoopTest : public testing::Test {
  protected:
    void SetUp() override {
        core::reset_state();
        core::frames_per_buffer = kBufferFrames;
        core::is_listening = true;
        listener::set_ignore_other_speech(false);
        recognizer.clock = &clock;
    }
    void TearDown() override {
        listener::set_ignore_other_speech(true);
        core::reset_state();
    }

    // Runs the loop until virtual time `stop_at`.
    listener::LoopStats run(Ms stop_at) {
        clock.stop_flag = &stop;
        clock.stop_at = stop_at;
        listener::LoopParts parts;
        parts.source = &source;
        parts.recognizer = &recognizer;
        parts.clock = &clock;
        parts.keep_running = [this] { return !stop; };
        parts.start_macro = [this](const macro::Command& command) {
            started_commands.push_back(&command);
            for (const macro::NodePtr& branch : command.branches)
                started.push_back(branch->shown);
            started_at.push_back(recognizer.buffers);
            started_ms.push_back(clock.elapsed().count());
        };
        parts.post_stop = [this] { ++stops_posted; };
        parts.device_lost = [this](const std::string& error) { lost.push_back(error); };
        parts.gate = gate_;
        parts.board = board_;
        return listener::run_listening_loop(parts);
    }

    LogCapture log;
    VirtualClock clock;
    ScriptedSource source{clock};
    ScriptedRecognizer recognizer;
    std::atomic<bool> stop{false};
    std::vector<std::string> started;
    // The commands handed to the starter, while it runs.
    std::vector<const macro::Command*> started_commands;
    std::vector<long> started_at;  // the buffer after which each command started
    std::vector<long> started_ms;  // and the clock's time then
    const listener::PushToTalkGate* gate_ = nullptr;
    listener::HearingBoard* board_ = nullptr;
    int stops_posted = 0;
    std::vector<std::string> lost;  // what device_lost was told
};

// --- Debounce -------------------------------------------------------------------------------

// What the recognizer says, buffer by buffer (100 ms apart): `final` ends an utterance.
using Script = std::map<long, ScriptedRecognizer::Answer>;

// Utterances of one word that end at the given buffers, each heard at once (its final result).
Script utterances_ending_at(std::initializer_list<long> buffers) {
    Script script;
    for (long b : buffers)
        script[b] = {"jump", true};
    return script;
}

// One utterance whose partial result holds the word from buffer `first` to `last`, ending after
// `last`; with `before`, a first utterance of the word ends at buffer 1.
Script one_utterance(long first, long last, bool before = false) {
    Script script;
    if (before)
        script[1] = {"jump", true};
    for (long b = first; b <= last; ++b)
        script[b] = {"jump", false};
    script[last + 1] = {"jump", true};
    return script;
}

struct DebounceCase {
    const char* name;
    double debounce;
    Script heard;
    std::vector<long> fired_at;  // buffers after which the command started
};

class DebounceTest : public ListeningLoopTest, public testing::WithParamInterface<DebounceCase> {};

TEST_P(DebounceTest, FiresOnlyWhenMoreThanTheDebounceTimeHasPassed) {
    const DebounceCase& c = GetParam();
    core::DEBOUNCE_TIME = c.debounce;
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    recognizer.answers = c.heard;
    source.deliver_buffers_until(2000ms);
    run(2050ms);

    EXPECT_EQ(started_at, c.fired_at);
    EXPECT_EQ(started, std::vector<std::string>(c.fired_at.size(), "space"));
    EXPECT_EQ(log.count("🎙️ Detected: 'jump'"), static_cast<int>(c.fired_at.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebounceTest,
    testing::Values(
        // Said at 0.0, 0.9 and 1.1 s after the first detection: the second is held back until
        // its utterance is over, and then it is gone.
        DebounceCase{"ZeroPointNineHeldBackOnePointOneFires",
                     1.0,
                     utterances_ending_at({1, 10, 12}),
                     {1, 12}},
        // Exactly the debounce time is not enough: it must be strictly more.
        DebounceCase{
            "ExactlyTheDebounceTimeIsHeldBack", 1.0, utterances_ending_at({1, 11, 12}), {1, 12}},
        // Said again 0.4 s after the first detection and still heard when the time has passed:
        // it fires then.
        DebounceCase{
            "HeldBackKeywordFiresOnceTheTimeHasPassed", 1.0, one_utterance(5, 14, true), {1, 12}},
        // One word heard in partial results for more than the debounce time is one keyword.
        DebounceCase{"AKeywordHeardOnAndOnFiresOnce", 1.0, one_utterance(1, 15), {1}},
        DebounceCase{
            "AKeywordHeardOnAndOnFiresOnceWithoutDebounce", 0.0, one_utterance(1, 15), {1}},
        // The first detection is never held back, however early on the clock it comes.
        DebounceCase{"FirstDetectionAlwaysFires", 5.0, utterances_ending_at({1}), {1}},
        DebounceCase{"NoDebounce", 0.0, utterances_ending_at({1, 2}), {1, 2}}),
    case_name<DebounceCase>);

// --- Pause and resume -----------------------------------------------------------------------

struct PauseCase {
    const char* name;
    bool paused;
    const char* command;
    std::vector<std::string> started;
    std::vector<std::string> log;
};

class PauseTest : public ListeningLoopTest, public testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, OnlyAnExactResumeRunsWhilePaused) {
    const PauseCase& c = GetParam();
    core::listening_is_paused = c.paused;
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", c.command}});
    recognizer.answers[1] = {"jump"};
    source.deliver_buffers_until(100ms);
    run(150ms);

    EXPECT_EQ(started, c.started);
    EXPECT_EQ(log.lines(), c.log);
}

const char* const kIgnored = "   ( Listening paused, ignored last command )";

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseTest,
    testing::Values(
        PauseCase{
            "PausedIgnoresPause", true, "<pause>", {}, {"🎙️ Detected: 'jump'", kIgnored}},
        PauseCase{"PausedIgnoresKeys", true, "space", {}, {"🎙️ Detected: 'jump'", kIgnored}},
        PauseCase{"PausedRunsResume", true, "<resume>", {"<resume>"}, {"🎙️ Detected: 'jump'"}},
        PauseCase{"PausedIgnoresResumeWithMoreSteps",
                  true,
                  "<resume>, space",
                  {},
                  {"🎙️ Detected: 'jump'", kIgnored}},
        PauseCase{
            "NotPausedResumeDoesNothing", false, "<resume>", {}, {"🎙️ Detected: 'jump'"}},
        PauseCase{"NotPausedRuns", false, "space", {"space"}, {"🎙️ Detected: 'jump'"}}),
    case_name<PauseCase>);

// --- Keyword matching -----------------------------------------------------------------------

struct MatchCase {
    const char* name;
    core::KeywordMap keywords;
    std::string heard;
    bool final;
    std::optional<std::string> detected;
};

class MatchTest : public ListeningLoopTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(MatchTest, FirstKeywordInProfileOrderContainedInTheTextWins) {
    const MatchCase& c = GetParam();
    core::KEYWORD_MAP.store(c.keywords);
    recognizer.answers[1] = {c.heard, c.final};
    source.deliver_buffers_until(100ms);
    run(150ms);

    if (c.detected) {
        EXPECT_THAT(log.lines(), ElementsAre("🎙️ Detected: '" + *c.detected + "'"));
        EXPECT_THAT(started, ElementsAre(*c.keywords.get(*c.detected)));
    } else {
        EXPECT_THAT(log.lines(), IsEmpty());
        EXPECT_THAT(started, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTest,
    testing::Values(
        MatchCase{"GoBeforeGoLeft", {{"go", "a"}, {"go left", "b"}}, "go left", false, "go"},
        MatchCase{"GoLeftBeforeGo", {{"go left", "b"}, {"go", "a"}}, "go left", false, "go left"},
        MatchCase{"ProfileOrderNotSpokenOrder",
                  {{"jump", "a"}, {"reload", "b"}},
                  "reload jump",
                  false,
                  "jump"},
        MatchCase{"PartOfAWord", {{"jump", "a"}}, "jumping", false, "jump"},
        MatchCase{"FinalResultTrimmedAndLowered", {{"jump", "a"}}, "  JUMP  ", true, "jump"},
        MatchCase{"NoKeyword", {{"jump", "a"}}, "reload", false, std::nullopt},
        MatchCase{"NothingHeard", {{"jump", "a"}}, "", true, std::nullopt},
        // The recognizer's name for speech it could not place is not text a keyword is in.
        MatchCase{
            "UnknownSpeechIsNoText", {{"unk", "a"}, {"u", "b"}}, "[unk]", false, std::nullopt},
        MatchCase{"KeywordBesideUnknownSpeech",
                  {{"unk", "a"}, {"jump", "b"}},
                  "[unk] jump",
                  false,
                  "jump"}),
    case_name<MatchCase>);

// --- One fire per spoken keyword; other speech starts nothing --------------------------------

// One buffer of 100 ms: the recognizer's text once it has heard it (`final`: the utterance is
// over), and whether its sound is speech (loud) or silence.
struct Step {
    std::string text;
    bool final = false;
    bool speech = false;
};
using Steps = std::vector<Step>;

// `n` buffers of speech, or of silence, after which the recognizer's partial result is `text`.
Steps say(int n, const std::string& text) {
    return Steps(static_cast<std::size_t>(n), Step{text, false, true});
}
Steps quiet(int n, const std::string& text) {
    return Steps(static_cast<std::size_t>(n), Step{text, false, false});
}
// A buffer of silence after which the utterance is over and `text` is all of it.
Steps end(const std::string& text) {
    return {Step{text, true, false}};
}
Steps steps(std::initializer_list<Steps> parts) {
    Steps all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

using Fires = std::vector<std::pair<long, std::string>>;  // (step, command), steps from 1

struct HearingCase {
    const char* name;
    Steps heard;
    Fires ignoring_other_speech;  // what fires while other speech is ignored (the default)
    Fires not_ignoring;           // and with it not ignored
    double debounce = 0.1;
    core::KeywordMap keywords = {{"jump", "j"}, {"fire", "f"}, {"map", "m"}, {"look back", "l"}};
};

void PrintTo(const HearingCase& c, std::ostream* os) {
    *os << c.name;
}

class HearingTest : public ListeningLoopTest,
                    public testing::WithParamInterface<std::tuple<HearingCase, bool>> {};

TEST_P(HearingTest, FiresEachSpokenKeywordOnceAndNothingElse) {
    const auto& [c, ignore_other_speech] = GetParam();
    listener::set_ignore_other_speech(ignore_other_speech);
    core::DEBOUNCE_TIME = c.debounce;
    core::KEYWORD_MAP.store(c.keywords);
    // Silence first, as there is before anyone speaks.
    source.deliver_silence(100ms, kBufferFrames);
    long buffer = 1;
    for (const Step& step : c.heard) {
        ++buffer;
        const Ms at(100 * buffer);
        if (step.speech)
            source.deliver(at, kBufferFrames);
        else
            source.deliver_silence(at, kBufferFrames);
        recognizer.answers[buffer] = {step.text, step.final};
    }
    run(Ms(100 * buffer + 50));

    Fires fired;
    for (std::size_t i = 0; i < started.size(); ++i)
        fired.emplace_back(started_at[i] - 1, started[i]);
    EXPECT_EQ(fired, ignore_other_speech ? c.ignoring_other_speech : c.not_ignoring);
    EXPECT_EQ(log.count_prefix("🎙️ Detected: "), static_cast<int>(fired.size()));
}

// With other speech ignored, a keyword fires once the pause after it has lasted 150 ms: in the
// second buffer of silence after it.
const HearingCase kHearingCases[] = {
    {"AWordFiresOnce",
     steps({say(3, "jump"), quiet(2, "jump"), end("jump")}),
     {{5, "j"}},
     {{1, "j"}}},
    // Before, the loop fired on a partial result and reset the recognizer in the middle of the
    // word, so the rest of it was heard afresh, as another keyword. The recognizer is no longer
    // reset; should a partial result name a keyword for a moment, it is no command while other
    // speech is ignored (without that, every keyword the recognizer names fires).
    {"TheRestOfAWordIsNotAnotherKeyword",
     steps({say(2, "jump"), say(1, "jump map"), quiet(2, "jump"), end("jump")}),
     {{5, "j"}},
     {{1, "j"}, {3, "m"}}},
    {"ManyPartialResultsOfOneWordFireOnce",
     steps({say(6, "jump"), quiet(2, "jump"), end("jump")}),
     {{8, "j"}},
     {{1, "j"}}},
    {"ManyPartialResultsOfOneWordFireOnceWithoutDebounce",
     steps({say(6, "jump"), quiet(2, "jump"), end("jump")}),
     {{8, "j"}},
     {{1, "j"}},
     0.0},
    {"TwoKeywordsWithAShortPauseBetweenBothFire",
     steps({say(3, "jump"), quiet(2, "jump"), say(3, "jump fire"), quiet(2, "jump fire"),
            end("jump fire")}),
     {{5, "j"}, {10, "f"}},
     {{1, "j"}, {6, "f"}}},
    // Within the debounce time the second waits, and fires once the time has passed while the
    // utterance goes on.
    {"TheSecondOfTwoKeywordsWaitsForTheDebounceTime",
     steps({say(3, "jump"), quiet(2, "jump"), say(3, "jump fire"), quiet(7, "jump fire"),
            end("jump fire")}),
     {{5, "j"}, {16, "f"}},
     {{1, "j"}, {12, "f"}},
     1.0},
    {"TheSameKeywordTwiceInABurstFiresTwice",
     steps({say(2, "jump"), say(3, "jump jump"), quiet(3, "jump jump"), end("jump jump")}),
     {{7, "j"}, {8, "j"}},
     {{1, "j"}, {3, "j"}},
     0.0},
    // Talk around a keyword: the recognizer hears the keyword, and other words as unknown.
    {"AKeywordInsideASentenceFiresOnlyWhenOtherSpeechIsNotIgnored",
     steps({say(4, "[unk]"), say(4, "[unk] jump"), say(4, "[unk] jump [unk]"),
            quiet(2, "[unk] jump [unk]"), end("[unk] jump [unk]")}),
     {},
     {{5, "j"}}},
    {"AKeywordAfterTalkAndAPauseFires",
     steps({say(8, "[unk] [unk]"), quiet(3, "[unk] [unk]"), say(3, "[unk] [unk] jump"),
            quiet(2, "[unk] [unk] jump"), end("[unk] [unk] jump")}),
     {{16, "j"}},
     {{12, "j"}}},
    {"AKeywordBeforeAPauseAndTalkFires",
     steps({say(3, "jump"), quiet(3, "jump"), say(8, "jump [unk] [unk]"),
            quiet(2, "jump [unk] [unk]"), end("jump [unk] [unk]")}),
     {{5, "j"}},
     {{1, "j"}}},
    {"UnknownSpeechFiresNothing",
     steps({say(5, "[unk]"), quiet(2, "[unk]"), end("[unk]")}),
     {},
     {}},
    // A sound that goes on far longer than a command (a hum, a fan) heard as a keyword.
    {"ALongSoundIsNoCommand",
     steps({say(17, "fire"), quiet(2, "fire"), end("fire")}),
     {},
     {{1, "f"}}},
    // The first words of a keyword of several words wait for the rest.
    {"AKeywordOfTwoWordsFiresOnceWhole",
     steps({say(2, "look"), say(3, "look back"), quiet(2, "look back"), end("look back")}),
     {{7, "l"}},
     {{3, "l"}}},
    // ...also when a pause comes between its words.
    {"AKeywordOfTwoWordsWithAPauseBetweenThemFiresOnceWhole",
     steps({say(2, "look"), quiet(2, "look"), say(2, "look back"), quiet(2, "look back"),
            end("look back")}),
     {{8, "l"}},
     {{5, "l"}}},
    // "go" fired on the first word of "go left": the rest of it is no new keyword.
    {"GoAndThenGoLeftFireGoOnce",
     steps({say(2, "go"), say(2, "go left"), quiet(2, "go left"), end("go left")}),
     {{6, "g"}},
     {{1, "g"}},
     0.1,
     {{"go", "g"}, {"go left", "l"}}},
    // With "go left" first in the profile, what fires at the end of the burst is the whole of
    // it; fired on the partial result "go", "go" stays the one keyword of the two words.
    {"GoLeftFirstInTheProfileFiresWhole",
     steps({say(2, "go"), say(2, "go left"), quiet(2, "go left"), end("go left")}),
     {{6, "l"}},
     {{1, "g"}},
     0.1,
     {{"go left", "l"}, {"go", "g"}}},
    // Two keywords in one text: both fire, one per buffer, the first in the profile first.
    {"TwoKeywordsInOneTextFireInProfileOrder",
     steps({say(3, "fire jump"), quiet(3, "fire jump"), end("fire jump")}),
     {{5, "j"}, {6, "f"}},
     {{1, "j"}, {2, "f"}},
     0.0},
    // A keyword still held back by its burst or the debounce time when the utterance ends is
    // gone with it; the next utterance starts afresh.
    {"AKeywordHeardOnlyInTheFinalResultFires",
     steps({say(3, "[unk]"), end("jump")}),
     {{4, "j"}},
     {{4, "j"}}},
    {"AnUtteranceThatEndsWhileTheDebounceHoldsItBackIsGone",
     steps({say(3, "jump"), quiet(2, "jump"), say(3, "jump fire"), end("jump fire"), quiet(2, ""),
            say(3, "map"), quiet(2, "map"), end("map")}),
     {{5, "j"}, {16, "m"}},
     {{1, "j"}, {12, "m"}},
     1.0},
};

std::string hearing_case_name(const testing::TestParamInfo<std::tuple<HearingCase, bool>>& p) {
    return std::string(std::get<0>(p.param).name) +
           (std::get<1>(p.param) ? "_IgnoringOtherSpeech" : "_NotIgnoring");
}

INSTANTIATE_TEST_SUITE_P(Cases, HearingTest,
                         testing::Combine(testing::ValuesIn(kHearingCases), testing::Bool()),
                         hearing_case_name);

// --- Push-to-talk -----------------------------------------------------------------------------

// A press or a release of the push-to-talk key, at a time of the clock.
struct KeyEvent {
    Ms at;
    bool press;
};

struct PushToTalkCase {
    const char* name;
    core::PushToTalk mode;
    double release_delay;
    std::vector<KeyEvent> key;
    Steps heard;                  // step n is the buffer heard from n * 100 ms to (n + 1) * 100 ms
    std::vector<long> fed;        // the steps whose sound reaches the recognizer (0: the first
                                  // silence)
    Fires ignoring_other_speech;  // (step of the clock when it started, command)
    Fires not_ignoring;
    int flushes = 0;  // utterances ended by a closing
};

void PrintTo(const PushToTalkCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<long> step_range(long first, long last) {
    std::vector<long> all;
    for (long s = first; s <= last; ++s)
        all.push_back(s);
    return all;
}

std::vector<long> joined(std::initializer_list<std::vector<long>> parts) {
    std::vector<long> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class PushToTalkTest : public ListeningLoopTest,
                       public testing::WithParamInterface<std::tuple<PushToTalkCase, bool>> {};

TEST_P(PushToTalkTest, HearsOnlyWhileOpenAndEndsTheWordAtTheClosing) {
    const auto& [c, ignore_other_speech] = GetParam();
    listener::set_ignore_other_speech(ignore_other_speech);
    core::DEBOUNCE_TIME = 0.1;
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "j"}, {"fire", "f"}, {"map", "m"}});
    listener::PushToTalkGate gate;
    gate.configure(c.mode, "f13");
    gate.set_release_delay(c.release_delay);
    // The key is pressed and released by the clock, as the observer's thread would tell it.
    std::vector<KeyEvent> key = c.key;
    clock.on_sleep = [&] {
        while (!key.empty() && clock.elapsed() >= key.front().at) {
            const auto at = VirtualClock::at(key.front().at);
            key.front().press ? gate.press(at) : gate.release(at);
            key.erase(key.begin());
        }
    };
    recognizer.answers_by_time = true;
    source.deliver_silence(100ms, kBufferFrames);
    long step = 0;
    for (const Step& heard : c.heard) {
        ++step;
        const Ms at(100 * (step + 1));
        if (heard.speech)
            source.deliver(at, kBufferFrames);
        else
            source.deliver_silence(at, kBufferFrames);
        recognizer.answers[step + 1] = {heard.text, heard.final};
    }
    gate_ = &gate;
    const listener::LoopStats stats = run(Ms(100 * (step + 1) + 50));

    std::vector<long> fed;
    for (const Ms at : recognizer.fed_at)
        fed.push_back(at.count() / 100 - 1);
    EXPECT_EQ(fed, c.fed);
    EXPECT_EQ(stats.buffers_fed + stats.buffers_closed, step + 1);
    Fires fired;
    for (std::size_t i = 0; i < started.size(); ++i)
        fired.emplace_back(started_ms[i] / 100 - 1, started[i]);
    EXPECT_EQ(fired, ignore_other_speech ? c.ignoring_other_speech : c.not_ignoring);
    EXPECT_EQ(log.count_prefix("🎙️ Detected: "), static_cast<int>(fired.size()));
    EXPECT_EQ(stats.flushes, c.flushes);
    EXPECT_EQ(recognizer.flushes, c.flushes);
}

// Steps 1 to 6: "jump" said in steps 1 to 3, the pause after it, the end of the utterance.
const Steps kJump = steps({say(3, "jump"), quiet(2, "jump"), end("jump")});

const PushToTalkCase kPushToTalkCases[] = {
    // Nothing pressed: the recognizer gets nothing and nothing fires.
    {"HoldClosedHearsNothing", core::PushToTalk::hold, 0.3, {}, kJump, {}, {}, {}},
    // Held from before the word on: as without push-to-talk.
    {"HoldOpenHearsTheWord",
     core::PushToTalk::hold,
     0.3,
     {{150ms, true}},
     kJump,
     step_range(1, 6),
     {{5, "j"}},
     {{1, "j"}}},
    // Released at the end of the word: listening stays open for the release delay, so the pause
    // after the word is heard too; at the closing (step 7), the utterance, over by then, has
    // nothing more to give.
    {"ReleaseDelayKeepsListening",
     core::PushToTalk::hold,
     0.3,
     {{150ms, true}, {350ms, false}},
     steps({kJump, quiet(2, "")}),
     step_range(1, 6),
     {{5, "j"}},
     {{1, "j"}}},
    // Without a delay the word is cut at its end: the closing ends the utterance, and the word
    // fires once, there (while other speech is ignored) or where it was heard first.
    {"TheClosingEndsTheWordAndItFiresOnce",
     core::PushToTalk::hold,
     0.0,
     {{150ms, true}, {350ms, false}},
     steps({kJump, quiet(2, "")}),
     step_range(1, 3),
     {{4, "j"}},
     {{1, "j"}},
     1},
    // Pressed again within the delay: one stretch of listening.
    {"PressedAgainWithinTheDelay",
     core::PushToTalk::hold,
     0.3,
     {{150ms, true}, {250ms, false}, {450ms, true}},
     kJump,
     step_range(1, 6),
     {{5, "j"}},
     {{1, "j"}}},
    // Said while closed, then the key goes down: the word is never heard, and never fires.
    {"AKeywordSaidWhileClosedNeverFires",
     core::PushToTalk::hold,
     0.3,
     {{750ms, true}},
     steps({kJump, quiet(4, "")}),
     step_range(7, 10),
     {},
     {}},
    // The same with a word in progress at the opening: what came before is not heard, and the
    // rest is a short burst of its own.
    {"OpenedInsideAWordHearsItsRest",
     core::PushToTalk::hold,
     0.3,
     {{250ms, true}},
     steps({say(1, ""), say(2, "map"), quiet(2, "map"), end("map")}),
     step_range(2, 6),
     {{5, "m"}},
     {{2, "m"}}},
    // Toggle: the first press opens, the second closes (the word in progress ends then, and
    // fires), the third opens again; releases change nothing. "fire", said while closed, never
    // fires.
    {"ToggleOpensAndCloses",
     core::PushToTalk::toggle,
     0.3,
     {{150ms, true}, {180ms, false}, {350ms, true}, {380ms, false}, {1150ms, true}},
     steps({say(3, "jump"), quiet(2, "jump"), say(2, "fire"), quiet(2, "fire"), quiet(1, ""),
            say(2, "map"), quiet(2, "map"), end("map")}),
     joined({step_range(1, 3), step_range(11, 15)}),
     {{4, "j"}, {14, "m"}},
     {{1, "j"}, {11, "m"}},
     1},
    // Off: the gate is always open.
    {"OffHearsEverything",
     core::PushToTalk::off,
     0.3,
     {{150ms, true}, {250ms, false}},
     kJump,
     step_range(0, 6),
     {{5, "j"}},
     {{1, "j"}}},
};

std::string push_to_talk_case_name(
    const testing::TestParamInfo<std::tuple<PushToTalkCase, bool>>& p) {
    return std::string(std::get<0>(p.param).name) +
           (std::get<1>(p.param) ? "_IgnoringOtherSpeech" : "_NotIgnoring");
}

INSTANTIATE_TEST_SUITE_P(Cases, PushToTalkTest,
                         testing::Combine(testing::ValuesIn(kPushToTalkCases), testing::Bool()),
                         push_to_talk_case_name);

struct GateCase {
    const char* name;
    core::PushToTalk mode;
    std::vector<KeyEvent> key;
    std::vector<std::pair<Ms, Ms>> open;    // stretches asked about that were open
    std::vector<std::pair<Ms, Ms>> closed;  // and that were not
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class PushToTalkGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(PushToTalkGateTest, IsOpenWhileHeldPlusTheDelayOrBetweenTwoPresses) {
    const GateCase& c = GetParam();
    listener::PushToTalkGate gate;
    gate.configure(c.mode, "mouse4");
    gate.set_release_delay(0.3);
    for (const KeyEvent& e : c.key)
        e.press ? gate.press(VirtualClock::at(e.at)) : gate.release(VirtualClock::at(e.at));
    for (const auto& [from, to] : c.open)
        EXPECT_TRUE(gate.open_during(VirtualClock::at(from), VirtualClock::at(to)))
            << from.count() << " to " << to.count();
    for (const auto& [from, to] : c.closed)
        EXPECT_FALSE(gate.open_during(VirtualClock::at(from), VirtualClock::at(to)))
            << from.count() << " to " << to.count();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushToTalkGateTest,
    testing::Values(
        GateCase{"HoldNothingPressed", core::PushToTalk::hold, {}, {}, {{0ms, 10000ms}}},
        GateCase{"HoldWhileHeldAndTheDelay",
                 core::PushToTalk::hold,
                 {{1000ms, true}, {2000ms, false}},
                 {{1000ms, 1000ms}, {1500ms, 1500ms}, {2299ms, 2299ms}, {900ms, 1100ms}},
                 {{0ms, 999ms}, {2300ms, 2300ms}, {2300ms, 5000ms}}},
        // The key was down when the watch began: its release opens nothing.
        GateCase{"HoldReleaseWithoutPress",
                 core::PushToTalk::hold,
                 {{1000ms, false}},
                 {},
                 {{0ms, 5000ms}}},
        // Autorepeat or a second device: a press while held changes nothing.
        GateCase{"HoldSecondPressWhileHeld",
                 core::PushToTalk::hold,
                 {{1000ms, true}, {1500ms, true}, {2000ms, false}},
                 {{1200ms, 1200ms}, {2200ms, 2200ms}},
                 {{2300ms, 2300ms}}},
        GateCase{"HoldTwoStretches",
                 core::PushToTalk::hold,
                 {{1000ms, true}, {1100ms, false}, {3000ms, true}, {3100ms, false}},
                 {{1300ms, 1399ms}, {2000ms, 3000ms}},
                 {{1400ms, 2999ms}, {3400ms, 4000ms}}},
        GateCase{"Toggle",
                 core::PushToTalk::toggle,
                 {{1000ms, true}, {1050ms, false}, {2000ms, true}, {2050ms, false}},
                 {{1000ms, 1000ms}, {1999ms, 1999ms}},
                 {{0ms, 999ms}, {2000ms, 2000ms}, {2000ms, 9000ms}}},
        GateCase{"ToggleLeftOpen",
                 core::PushToTalk::toggle,
                 {{1000ms, true}},
                 {{5000ms, 9000ms}},
                 {{0ms, 999ms}}},
        GateCase{"Off", core::PushToTalk::off, {}, {{0ms, 0ms}, {5000ms, 9000ms}}, {}}),
    [](const testing::TestParamInfo<GateCase>& p) { return std::string(p.param.name); });

// A change of the mode or the key forgets the stretches: listening is closed until the key is
// pressed; the same mode and key again keep them.
TEST(PushToTalkGate, AChangeOfModeOrKeyClosesListening) {
    listener::PushToTalkGate gate;
    gate.configure(core::PushToTalk::toggle, "f13");
    gate.press(VirtualClock::at(100ms));
    gate.configure(core::PushToTalk::toggle, "f13");
    EXPECT_TRUE(gate.open_at(VirtualClock::at(200ms)));
    gate.configure(core::PushToTalk::toggle, "f14");
    EXPECT_FALSE(gate.open_at(VirtualClock::at(200ms)));
    gate.press(VirtualClock::at(300ms));
    gate.configure(core::PushToTalk::hold, "f14");
    EXPECT_FALSE(gate.open_at(VirtualClock::at(400ms)));
    EXPECT_EQ(gate.mode(), core::PushToTalk::hold);
    EXPECT_EQ(gate.key(), "f14");
}

TEST(PushToTalkGate, TheLogLineNamesTheModeAndTheKey) {
    EXPECT_EQ(listener::push_to_talk_line(core::PushToTalk::hold, "f13"), "Push-to-talk: hold f13");
    EXPECT_EQ(listener::push_to_talk_line(core::PushToTalk::toggle, "mouse4"),
              "Push-to-talk: toggle mouse4");
    EXPECT_EQ(listener::push_to_talk_line(core::PushToTalk::off, ""), "Push-to-talk: off");
}

// --- What is heard, for the main window's view ---------------------------------------------------

TEST_F(ListeningLoopTest, TheBoardShowsTheLevelTheWordsAndTheLastDetection) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "j"}});
    listener::HearingBoard board;
    board_ = &board;
    recognizer.answers[1] = {"[unk]"};
    recognizer.answers[2] = {"[unk] jump", true};
    source.deliver(100ms, kBufferFrames);
    source.deliver(200ms, kBufferFrames);
    source.deliver_silence(300ms, kBufferFrames);
    run(350ms);

    listener::HearingSnapshot seen = board.take_snapshot();
    // The loudest sound read: the second buffer's samples, 1600 to 3199.
    EXPECT_NEAR(seen.level_db, listener::sound_level_db(sound(1600, 1600).data(), 1600), 0.01);
    EXPECT_GT(seen.level_db, -30.0f);
    // The last words stay when the next buffer brings none.
    EXPECT_EQ(seen.text, "[unk] jump");
    EXPECT_TRUE(seen.text_ended);
    ASSERT_TRUE(seen.last_detection.has_value());
    EXPECT_EQ(seen.last_detection->keyword, "jump");
    EXPECT_LE(seen.last_detection->at, std::chrono::system_clock::now());
    EXPECT_FALSE(seen.no_sound);
    EXPECT_EQ(seen.push_to_talk, listener::PushToTalkShown::off);

    // The level is what came since the snapshot before.
    EXPECT_EQ(board.take_snapshot().level_db, listener::kSilenceDb);
    board.set_no_sound(true);
    EXPECT_TRUE(board.take_snapshot().no_sound);
    // A new listener: no words yet; the last detection stays.
    board.begin();
    seen = board.take_snapshot();
    EXPECT_EQ(seen.text, "");
    EXPECT_FALSE(seen.text_ended);
    ASSERT_TRUE(seen.last_detection.has_value());
    EXPECT_EQ(seen.last_detection->keyword, "jump");
}

TEST_F(ListeningLoopTest, TheBoardHearsTheWordsEndedByAClosing) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "j"}});
    listener::HearingBoard board;
    board_ = &board;
    listener::PushToTalkGate gate;
    gate.configure(core::PushToTalk::toggle, "f13");
    gate.press(VirtualClock::at(0ms));
    gate.press(VirtualClock::at(250ms));
    gate_ = &gate;
    recognizer.answers[1] = {"ju"};
    recognizer.answers[2] = {"jump"};
    source.deliver_buffers_until(400ms);
    run(450ms);

    const listener::HearingSnapshot seen = board.take_snapshot();
    EXPECT_EQ(seen.text, "jump");
    EXPECT_TRUE(seen.text_ended);
    // Sound is read, and its level shown, also while closed.
    EXPECT_GT(seen.level_db, listener::kSilenceDb);
    EXPECT_EQ(recognizer.buffers, 3);
    EXPECT_EQ(recognizer.flushes, 1);
}

// While other speech is ignored, the recognizer hears digital silence between bursts of speech,
// from 100 ms after the last loud sound: not the room.
TEST_F(ListeningLoopTest, TheQuietBetweenBurstsReachesTheRecognizerAsSilence) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    for (bool ignore : {false, true}) {
        listener::set_ignore_other_speech(ignore);
        ScriptedRecognizer heard;
        ScriptedSource room{clock};
        room.deliver_silence(Ms(clock.elapsed().count() + 100), kBufferFrames);
        room.deliver(Ms(clock.elapsed().count() + 200), kBufferFrames);
        room.deliver_hum(Ms(clock.elapsed().count() + 300), 3 * kBufferFrames, 4);
        stop = false;
        clock.stop_flag = &stop;
        clock.stop_at = clock.elapsed() + 450ms;
        listener::LoopParts parts;
        parts.source = &room;
        parts.recognizer = &heard;
        parts.clock = &clock;
        parts.keep_running = [this] { return !stop; };
        parts.start_macro = [](const macro::Command&) {};
        parts.post_stop = [] {};
        listener::run_listening_loop(parts);

        ASSERT_EQ(heard.buffers, 5);
        std::vector<char> expected = silence(kBufferFrames);
        const std::vector<char> speech = sound(kBufferFrames, kBufferFrames);
        expected.insert(expected.end(), speech.begin(), speech.end());
        // 100 ms of the hum pass, the rest is silenced; unchanged when other speech is heard.
        std::vector<char> hum = hum_sound(3 * kBufferFrames, 4);
        if (ignore)
            std::fill(hum.begin() + kBufferFrames * 2, hum.end(), 0);
        expected.insert(expected.end(), hum.begin(), hum.end());
        EXPECT_EQ(heard.fed, expected) << (ignore ? "ignoring other speech" : "not ignoring");
    }
}

// --- Branches -------------------------------------------------------------------------------

TEST_F(ListeningLoopTest, EachConcurrentBranchStartsAsItsOwnMacro) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space <||> hold(w, 1), a <||> b"}});
    recognizer.answers[1] = {"jump"};
    source.deliver_buffers_until(100ms);
    run(150ms);

    EXPECT_THAT(started, ElementsAre("space", "hold(w, 1), a", "b"));
}

// The command parsed when its profile became active is the one that starts; a keyword whose
// active command has other text (a keyword map published without its commands) has its text
// parsed when it is detected.
TEST_F(ListeningLoopTest, TheActiveProfilesParsedCommandStarts) {
    const auto jump = std::make_shared<const macro::Command>(macro::parse("a <||> b"));
    const auto stale = std::make_shared<const macro::Command>(macro::parse("x"));
    macro::ACTIVE_COMMANDS.store(macro::KeywordCommands{{"jump", jump}, {"fire", stale}});
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "a <||> b"}, {"fire", "f"}});
    core::DEBOUNCE_TIME = 0.0;
    recognizer.answers[1] = {"jump"};
    recognizer.answers[2] = {"fire"};
    source.deliver_buffers_until(200ms);
    run(250ms);

    // "f", not the stale "x".
    EXPECT_THAT(started, ElementsAre("a", "b", "f"));
    ASSERT_EQ(started_commands.size(), 2u);
    EXPECT_EQ(started_commands[0], jump.get());
    macro::ACTIVE_COMMANDS.store({});
}

// --- Pacing ---------------------------------------------------------------------------------

struct PacingCase {
    const char* name;
    long packet_frames;          // the source delivers each packet when its last sample is due
    std::vector<int> sleeps_at;  // how often the loop had slept when it fed buffer 1, 2, 3, 4
};

class PacingTest : public ListeningLoopTest, public testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, FeedsEachBufferWhenItIsCompleteWithoutLookingEveryPollSlice) {
    const PacingCase& c = GetParam();
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    for (long end = c.packet_frames; end <= 4 * kBufferFrames; end += c.packet_frames)
        source.deliver(Ms(end * 1000 / listener::kSampleRate), c.packet_frames);
    run(450ms);

    // Not one millisecond late: each buffer is fed the moment its last packet arrives.
    EXPECT_THAT(recognizer.fed_at, ElementsAre(100ms, 200ms, 300ms, 400ms));
    // Until the first delivery the loop looks every 5 ms; after that it sleeps until the missing
    // sound is nearly due: 5 to 7 looks per buffer here, where looking every 5 ms takes 20.
    EXPECT_EQ(recognizer.sleeps_at, c.sleeps_at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacingTest,
    testing::Values(PacingCase{"WholeBuffers", kBufferFrames, {20, 25, 30, 35}},
                    PacingCase{"FiveMillisecondPackets", 80, {7, 14, 21, 28}},
                    PacingCase{"TwentyMillisecondPackets", 320, {12, 18, 24, 30}}),
    case_name<PacingCase>);

// --- Stop, backlog, overflow, errors --------------------------------------------------------

TEST_F(ListeningLoopTest, StopDuringAGatherEndsTheLoopWithoutFeedingThePartialBuffer) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    recognizer.answers[2] = {"jump"};
    source.deliver(100ms, kBufferFrames);
    source.deliver(150ms, kBufferFrames / 2);  // half of the second buffer
    source.deliver(200ms, kBufferFrames / 2);
    const auto stats = run(170ms);

    EXPECT_EQ(stats.buffers_fed, 1);
    EXPECT_EQ(recognizer.fed, sound(0, kBufferFrames));
    EXPECT_THAT(started, IsEmpty());
    EXPECT_EQ(stops_posted, 0);
    EXPECT_THAT(lost, IsEmpty());
    // The stop is seen at the next look, at most the longest wait after it came.
    EXPECT_LE(clock.elapsed(), 170ms + 40ms);
}

TEST_F(ListeningLoopTest, BacklogKeepsOnlyTheNewestBufferAndOneSecond) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    source.deliver(100ms, 5 * 16000);  // five seconds at once, after a stall
    const auto stats = run(200ms);

    const long kept = kBufferFrames + 16000;
    EXPECT_EQ(stats.dropped_frames, 5 * 16000 - kept);
    EXPECT_EQ(stats.buffers_fed, kept / kBufferFrames);
    // Only the newest sound reached the recognizer: nothing said in the dropped part can fire.
    EXPECT_EQ(recognizer.fed, sound(5 * 16000 - kept, kept));
}

TEST_F(ListeningLoopTest, InputOverflowIsCountedAndNotAnError) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    recognizer.answers[3] = {"jump"};
    source.deliver_buffers_until(300ms);
    source.report(150ms, ScriptedSource::From::available,
                  {SourceStatus::Kind::overflowed, "Input overflowed"});
    source.report(200ms, ScriptedSource::From::read,
                  {SourceStatus::Kind::overflowed, "Input overflowed"});
    const auto stats = run(350ms);

    EXPECT_EQ(stats.overflows, 2);
    EXPECT_EQ(stats.buffers_fed, 3);
    EXPECT_EQ(recognizer.fed, sound(0, 3 * kBufferFrames));  // the overflowed read's data is used
    EXPECT_THAT(log.lines(), ElementsAre("🎙️ Detected: 'jump'"));
    EXPECT_THAT(started, ElementsAre("space"));
    EXPECT_EQ(stops_posted, 0);
}

struct ErrorCase {
    const char* name;
    ScriptedSource::From from;
};

class SourceErrorTest : public ListeningLoopTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(SourceErrorTest, EndsTheLoopAndPostsTheStop) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    source.deliver_buffers_until(300ms);
    source.report(200ms, GetParam().from, {SourceStatus::Kind::error, "Unanticipated host error"});
    const auto stats = run(1000ms);

    EXPECT_EQ(stats.buffers_fed, 1);
    EXPECT_THAT(log.lines(), ElementsAre("I/O Error detected during read: Unanticipated host "
                                         "error. Worker performing self-cleanup."));
    EXPECT_EQ(stops_posted, 1);
    // The device is reported lost (the program's box), once.
    EXPECT_THAT(lost, ElementsAre("Unanticipated host error"));
    EXPECT_EQ(clock.elapsed(), 200ms);  // ended at once, long before the stop would come
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceErrorTest,
                         testing::Values(ErrorCase{"FromAvailable",
                                                   ScriptedSource::From::available},
                                         ErrorCase{"FromRead", ScriptedSource::From::read}),
                         case_name<ErrorCase>);

TEST_F(ListeningLoopTest, RecognizerFailureEndsTheLoopAndPostsTheStop) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    recognizer.fail_at = 2;
    source.deliver_buffers_until(500ms);
    const auto stats = run(1000ms);

    EXPECT_EQ(stats.buffers_fed, 2);
    EXPECT_THAT(log.lines(),
                ElementsAre("Unexpected error during stream read: the recognizer could not decode "
                            "the audio. Stopping listener."));
    EXPECT_EQ(stops_posted, 1);
}

// --- Sound that stops coming -----------------------------------------------------------------

// Sound until `silent_from`, none until `back_at` (a frozen sound server: the stream stays open
// and active and reports nothing), then sound again until 6 s; the loop runs until 6.05 s.
struct StallCase {
    const char* name;
    Ms silent_from;
    std::optional<Ms> back_at;
    std::vector<std::string> lines;
    std::vector<std::pair<bool, Ms>> changes;  // what the observer was told, and when
};

class StallTest : public ListeningLoopTest, public testing::WithParamInterface<StallCase> {
  protected:
    void TearDown() override {
        listener::set_sound_stall_observer(nullptr);
        ListeningLoopTest::TearDown();
    }
};

TEST_P(StallTest, NoSoundForTwoSecondsIsReportedOnceAndSoundComingBackOnce) {
    const StallCase& c = GetParam();
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    for (Ms at = 100ms; at <= 6000ms; at += 100ms)
        if (at <= c.silent_from || (c.back_at && at >= *c.back_at))
            source.deliver(at, kBufferFrames);
    std::vector<std::pair<bool, Ms>> changes;
    listener::set_sound_stall_observer([&](bool stalled) {
        EXPECT_EQ(listener::sound_is_stalled(), stalled);
        changes.emplace_back(stalled, clock.elapsed());
    });
    listener::HearingBoard board;
    board_ = &board;
    const auto stats = run(6050ms);

    EXPECT_EQ(log.lines(), c.lines);
    // The view of what is heard says so while no sound comes.
    EXPECT_EQ(board.take_snapshot().no_sound,
              !c.lines.empty() && c.lines.back() == listener::kSoundStalledLine);
    // Each change is seen at the first look at or after its moment: at most the longest wait
    // (40 ms) late.
    ASSERT_EQ(changes.size(), c.changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].first, c.changes[i].first);
        EXPECT_GE(changes[i].second, c.changes[i].second);
        EXPECT_LE(changes[i].second, c.changes[i].second + 40ms);
    }
    // Listening goes on through the stall: every buffer delivered is fed, nothing is stopped.
    long delivered = 0;
    for (Ms at = 100ms; at <= 6000ms; at += 100ms)
        if (at <= c.silent_from || (c.back_at && at >= *c.back_at))
            ++delivered;
    EXPECT_EQ(stats.buffers_fed, delivered);
    EXPECT_EQ(stops_posted, 0);
    EXPECT_THAT(lost, IsEmpty());
    EXPECT_FALSE(listener::sound_is_stalled());  // the loop has ended
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallTest,
    testing::Values(StallCase{"FrozenThenBack",
                              1000ms,
                              4000ms,
                              {listener::kSoundStalledLine, listener::kSoundBackLine},
                              {{true, 3000ms}, {false, 4000ms}}},
                    // Sound again before two seconds have passed: no stall.
                    StallCase{"ShortGapIsNoStall", 1000ms, 2900ms, {}, {}},
                    // Never back: one line, and the state is cleared when the loop ends.
                    StallCase{"NeverBack",
                              1000ms,
                              std::nullopt,
                              {listener::kSoundStalledLine},
                              {{true, 3000ms}, {false, 6050ms}}},
                    // A stream that never delivers counts from its first look.
                    StallCase{"NothingEver",
                              0ms,
                              std::nullopt,
                              {listener::kSoundStalledLine},
                              {{true, 2000ms}, {false, 6050ms}}}),
    case_name<StallCase>);

// --- The whole worker -----------------------------------------------------------------------

// A device of scripted parts that records what the worker does with it. Its renewed recognizer
// is `renewed` (a renewal fails while it is null).
class ScriptedDevice final : public listener::ListenerDevice {
  public:
    ScriptedDevice(ScriptedSource& source, ScriptedRecognizer& recognizer, bool opens,
                   std::vector<std::string>& events, ScriptedRecognizer* renewed = nullptr)
        : source_(source),
          recognizer_(&recognizer),
          opens_(opens),
          events_(events),
          renewed_(renewed) {}
    bool open() override {
        events_.push_back("open");
        return opens_;
    }
    listener::SoundSource& source() override { return source_; }
    listener::Recognizer& recognizer() override { return *recognizer_; }
    bool renew_recognizer() override {
        events_.push_back("renew");
        if (renewed_ == nullptr)
            return false;
        recognizer_ = std::exchange(renewed_, nullptr);
        return true;
    }
    void close() override { events_.push_back("close"); }

  private:
    ScriptedSource& source_;
    ScriptedRecognizer* recognizer_;
    bool opens_;
    std::vector<std::string>& events_;
    ScriptedRecognizer* renewed_;
};

class WorkerTest : public ListeningLoopTest {
  protected:
    listener::WorkerParts parts(bool opens = true, ScriptedRecognizer* renewed = nullptr) {
        listener::WorkerParts p;
        p.make_device = [this, opens, renewed] {
            ++devices_made;
            return std::make_unique<ScriptedDevice>(source, recognizer, opens, events, renewed);
        };
        p.clock = &clock;
        p.start_macro = [this](const macro::Command& command) {
            for (const macro::NodePtr& branch : command.branches)
                started.push_back(branch->shown);
            started_at.push_back(fed_so_far());
        };
        p.post_stop = [this] { ++stops_posted; };
        return p;
    }
    std::shared_future<void> finished() {
        std::promise<void> done;
        done.set_value();
        return done.get_future().share();
    }

    // Buffers fed so far, to the first recognizer and to a renewed one.
    long fed_so_far() const {
        return recognizer.buffers + (second_recognizer ? second_recognizer->buffers : 0);
    }

    listener::Worker worker;
    std::atomic<int> devices_made{0};
    std::vector<std::string> events;
    const ScriptedRecognizer* second_recognizer = nullptr;
};

TEST_F(WorkerTest, AnnouncesListensAndClosesTheDevice) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}, {"reload", "r"}});
    recognizer.answers[1] = {"reload"};
    source.deliver_buffers_until(100ms);
    clock.stop_flag = &worker.stop;
    clock.stop_at = 150ms;
    listener::run_worker(worker, finished(), parts());

    EXPECT_THAT(log.lines(), ElementsAre(kRule, "🎙️ Listening for: 'jump', 'reload'", kRule,
                                         "🎙️ Detected: 'reload'"));
    EXPECT_THAT(events, ElementsAre("open", "close"));
    EXPECT_THAT(started, ElementsAre("r"));
}

// With push-to-talk on, the announcement says how it works.
TEST_F(WorkerTest, AnnouncesPushToTalk) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    listener::PushToTalkGate gate;
    gate.configure(core::PushToTalk::hold, "f13");
    recognizer.answers[1] = {"jump"};
    source.deliver_buffers_until(100ms);
    clock.stop_flag = &worker.stop;
    clock.stop_at = 150ms;
    listener::WorkerParts p = parts();
    p.gate = &gate;
    listener::run_worker(worker, finished(), p);

    // Closed: nothing heard.
    EXPECT_THAT(log.lines(), ElementsAre(kRule, "🎙️ Listening for: 'jump'", kRule,
                                         "Push-to-talk: hold f13"));
    EXPECT_EQ(recognizer.buffers, 0);
}

TEST_F(WorkerTest, DeviceThatCannotOpenIsStillClosed) {
    listener::run_worker(worker, finished(), parts(false));

    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_THAT(events, ElementsAre("open", "close"));
    EXPECT_EQ(stops_posted, 0);
}

struct StoppedCase {
    const char* name;
    bool worker_stop;
    bool is_listening;
};

class StoppedWhileWaitingTest : public WorkerTest,
                                public testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedWhileWaitingTest, NeverOpensTheDevice) {
    std::promise<void> predecessor;
    std::thread thread([this, previous = predecessor.get_future().share()] {
        listener::run_worker(worker, previous, parts());
    });
    // The stop comes while the worker still waits for its predecessor.
    worker.stop = GetParam().worker_stop;
    core::is_listening = GetParam().is_listening;
    predecessor.set_value();
    thread.join();

    EXPECT_EQ(devices_made, 0);
    EXPECT_THAT(events, IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedWhileWaitingTest,
                         testing::Values(StoppedCase{"OwnStopFlag", true, true},
                                         StoppedCase{"ListenerStopped", false, false}),
                         case_name<StoppedCase>);

TEST_F(WorkerTest, PredecessorThatKeepsTheStreamIsReportedOnce) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    clock.stop_flag = &worker.stop;
    clock.stop_at = 50ms;
    auto p = parts();
    p.predecessor_patience = 1ms;
    std::promise<void> predecessor;
    std::thread thread([this, p, previous = predecessor.get_future().share()] {
        listener::run_worker(worker, previous, p);
    });
    EXPECT_TRUE(log.wait_for(listener::kPredecessorStillClosing));
    EXPECT_EQ(devices_made, 0);  // still waiting: the stream is not the worker's yet
    predecessor.set_value();
    thread.join();

    EXPECT_EQ(log.count(listener::kPredecessorStillClosing), 1);
    EXPECT_THAT(log.lines(), ElementsAre(listener::kPredecessorStillClosing, kRule,
                                         "🎙️ Listening for: 'jump'", kRule));
    EXPECT_THAT(events, ElementsAre("open", "close"));
}

TEST_F(WorkerTest, FailureInsideTheLoopClosesTheDeviceAndPostsTheStop) {
    core::KEYWORD_MAP.store(core::KeywordMap{{"jump", "space"}});
    source.deliver_buffers_until(100ms);
    source.throw_at = 150ms;
    listener::run_worker(worker, finished(), parts());

    EXPECT_THAT(log.lines(), ElementsAre(kRule, "🎙️ Listening for: 'jump'", kRule,
                                         "Unexpected error during stream read: the device went "
                                         "away. Stopping listener."));
    EXPECT_THAT(events, ElementsAre("open", "close"));
    EXPECT_EQ(stops_posted, 1);
}

// --- Other keywords while listening -------------------------------------------------------

// The keywords change while the worker listens (a window rule made another profile active): the
// worker renews its recognizer on the open stream, announces the new keywords, and from then on
// only they fire.
struct SwapCase {
    const char* name;
    bool ignore_other_speech;
    double debounce;
    core::KeywordMap before, after;
    Ms change_at;  // when the keywords change (buffers are fed every 100 ms)
    // What the recognizer in use says after each buffer (1 = the first); the buffers after the
    // change go to the renewed recognizer.
    Steps heard;
    Fires fired;  // (buffer, command)
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SwapTest : public WorkerTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(SwapTest, OnlyTheNewKeywordsFireAfterTheRecognizerIsRenewed) {
    const SwapCase& c = GetParam();
    listener::set_ignore_other_speech(c.ignore_other_speech);
    core::DEBOUNCE_TIME = c.debounce;
    core::KEYWORD_MAP.store(c.before);
    ScriptedRecognizer second;
    second.clock = &clock;
    second_recognizer = &second;
    // The buffers up to the change go to the first recognizer, the others to the second.
    const long first_buffers = c.change_at.count() / 100;
    std::vector<char> delivered;
    long frame = 0;
    for (std::size_t i = 0; i < c.heard.size(); ++i) {
        const long buffer = static_cast<long>(i) + 1;
        const Step& step = c.heard[i];
        const std::vector<char> bytes =
            step.speech ? sound(frame, kBufferFrames) : silence(kBufferFrames);
        if (step.speech)
            source.deliver(Ms(100 * buffer), kBufferFrames);
        else
            source.deliver_silence(Ms(100 * buffer), kBufferFrames);
        frame += kBufferFrames;
        delivered.insert(delivered.end(), bytes.begin(), bytes.end());
        ScriptedRecognizer& hearing = buffer <= first_buffers ? recognizer : second;
        hearing.answers[buffer <= first_buffers ? buffer : buffer - first_buffers] = {step.text,
                                                                                      step.final};
    }
    clock.at_time(c.change_at, [&] {
        core::KEYWORD_MAP.store(c.after);
        ++worker.keywords_changed;
    });
    clock.stop_flag = &worker.stop;
    clock.stop_at = Ms(100 * static_cast<long>(c.heard.size()) + 50);
    listener::run_worker(worker, finished(), parts(true, &second));

    Fires fired;
    for (std::size_t i = 0; i < started.size(); ++i)
        fired.emplace_back(started_at[i], started[i]);
    EXPECT_EQ(fired, c.fired);
    EXPECT_THAT(events, ElementsAre("open", "renew", "close"));
    // Every buffer went to one recognizer, none was lost or fed twice, in order.
    EXPECT_EQ(recognizer.buffers, first_buffers);
    std::vector<char> fed = recognizer.fed;
    fed.insert(fed.end(), second.fed.begin(), second.fed.end());
    EXPECT_EQ(fed, delivered);
    // The new keywords are announced as a start announces them, before anything of theirs fires.
    std::string listening_for;
    for (const auto& [keyword, command] : c.after)
        listening_for += (listening_for.empty() ? "'" : ", '") + keyword + "'";
    const std::optional<std::size_t> announced =
        log.find_line("🎙️ Listening for: " + listening_for, 3);
    ASSERT_TRUE(announced.has_value()) << log.text();
    EXPECT_EQ(log.lines().at(*announced - 1), kRule);
    EXPECT_EQ(log.lines().at(*announced + 1), kRule);
    EXPECT_EQ(log.count_prefix("🎙️ Listening for: "), 2) << log.text();
    EXPECT_EQ(log.count_prefix("🎙️ Detected: "), static_cast<int>(fired.size())) << log.text();
}

const core::KeywordMap kTrader = {{"jump", "j"}, {"map", "m"}};
const core::KeywordMap kMiner = {{"fire", "f"}, {"map", "M"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapTest,
    testing::Values(
        // A keyword fired before the change does not fire again; one of the new keywords said
        // after it fires.
        SwapCase{"OldBeforeNewAfter",
                 false,
                 0.1,
                 kTrader,
                 kMiner,
                 350ms,
                 steps({quiet(1, ""), say(1, "jump"), end("jump"), quiet(1, ""), say(1, "fire"),
                        end("fire")}),
                 {{2, "j"}, {5, "f"}}},
        // What the renewed recognizer says is matched against the new keywords only.
        SwapCase{"AnOldKeywordAfterTheChangeDoesNotFire",
                 false,
                 0.1,
                 kTrader,
                 kMiner,
                 250ms,
                 steps({quiet(3, ""), say(1, "jump"), end("jump"), say(1, "fire"), end("fire")}),
                 {{6, "f"}}},
        // The old recognizer's utterance was going on, with "map" fired in it: the new one's
        // "map" is a new word and fires the new profile's command.
        SwapCase{"TheNewRecognizersWordsAreHeardAfresh",
                 false,
                 0.1,
                 kTrader,
                 kMiner,
                 350ms,
                 steps({quiet(1, ""), say(2, "map"), quiet(1, ""), say(1, "map"), end("map")}),
                 {{2, "m"}, {5, "M"}}},
        // A keyword of both profiles heard by both recognizers within the debounce time fires
        // once.
        SwapCase{"AKeywordOfBothHeardAcrossTheChangeFiresOnce",
                 false,
                 1.0,
                 kTrader,
                 kMiner,
                 350ms,
                 steps({quiet(1, ""), say(2, "map"), say(2, "map"), end("map")}),
                 {{2, "m"}}},
        // Other speech ignored: the old keyword still waited for the pause after it when the
        // keywords changed; it never fires, and the new keyword said next fires once.
        SwapCase{"APendingOldKeywordIsForgotten",
                 true,
                 0.1,
                 kTrader,
                 kMiner,
                 350ms,
                 steps({quiet(1, ""), say(2, "jump"), quiet(3, ""), end(""), say(2, "fire"),
                        quiet(2, "fire"), end("fire")}),
                 {{11, "f"}}}),
    case_name<SwapCase>);

TEST_F(WorkerTest, ARecognizerThatCannotBeRenewedStopsTheListener) {
    core::KEYWORD_MAP.store(kTrader);
    source.deliver_buffers_until(500ms);
    recognizer.answers[4] = {"jump", true};
    clock.at_time(150ms, [&] {
        core::KEYWORD_MAP.store(kMiner);
        ++worker.keywords_changed;
    });
    listener::run_worker(worker, finished(), parts(true, nullptr));

    EXPECT_THAT(events, ElementsAre("open", "renew", "close"));
    EXPECT_EQ(recognizer.buffers, 1);  // nothing more is fed to the recognizer of the old keywords
    EXPECT_THAT(started, IsEmpty());
    EXPECT_EQ(stops_posted, 1);
    EXPECT_EQ(log.count_prefix("🎙️ Listening for: "), 1);
}

TEST_F(WorkerTest, AChangeBeforeTheDeviceOpensNeedsNoRenewal) {
    core::KEYWORD_MAP.store(kMiner);
    ++worker.keywords_changed;  // counted while the worker waited for its predecessor
    source.deliver_buffers_until(300ms);
    recognizer.answers[2] = {"fire", true};
    clock.stop_flag = &worker.stop;
    clock.stop_at = 350ms;
    listener::run_worker(worker, finished(), parts(true, nullptr));

    EXPECT_THAT(events, ElementsAre("open", "close"));
    EXPECT_THAT(started, ElementsAre("f"));
    EXPECT_THAT(log.lines(), ElementsAre(kRule, "🎙️ Listening for: 'fire', 'map'", kRule,
                                         "🎙️ Detected: 'fire'"));
}

}  // namespace
