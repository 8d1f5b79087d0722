// The listening loop's rules on scripted parts: a sound source that delivers given sound at given
// virtual times, a recognizer that answers given texts at given buffers, and a virtual clock that
// only moves when the loop sleeps. Nothing here waits for real time except the one case of a
// predecessor that keeps the stream, which polls the log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "listener/listening.h"
#include "listener/listening_loop.h"
#include "listener/sound_watch.h"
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
// reached the recognizer.
std::vector<char> sound(long first_frame, long frames) {
    std::vector<char> bytes(static_cast<std::size_t>(frames) * 2);
    for (long i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>((first_frame + i) & 0x7fff);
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
        if (stop_flag != nullptr && now_ >= at(stop_at))
            *stop_flag = true;
    }
    static time_point at(Ms since_start) { return time_point{} + since_start; }
    Ms elapsed() const { return std::chrono::duration_cast<Ms>(now_ - time_point{}); }

    std::atomic<bool>* stop_flag = nullptr;
    Ms stop_at{0};
    int sleeps = 0;

  private:
    time_point now_{};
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
// otherwise, and records what it was fed and after which buffers it was reset.
class ScriptedRecognizer final : public listener::Recognizer {
  public:
    struct Answer {
        std::string text;
        bool final = false;
    };
    std::map<long, Answer> answers;
    std::optional<long> fail_at;

    std::vector<char> fed;
    long buffers = 0;
    std::vector<long> resets;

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
        auto it = answers.find(buffers);
        return it != answers.end() && it->second.final ? 1 : 0;
    }
    std::string result() override { return json("text"); }
    std::string partial_result() override { return json("partial"); }
    void reset() override { resets.push_back(buffers); }

  private:
    std::string json(const char* member) const {
        auto it = answers.find(buffers);
        return nlohmann::json{{member, it == answers.end() ? "" : it->second.text}}.dump();
    }
};

class ListeningLoopTest : public testing::Test {
  protected:
    void SetUp() override {
        app::reset_state();
        app::frames_per_buffer = kBufferFrames;
        app::is_listening = true;
        recognizer.clock = &clock;
    }
    void TearDown() override { app::reset_state(); }

    // Runs the loop until virtual time `stop_at`.
    listener::LoopStats run(Ms stop_at) {
        clock.stop_flag = &stop;
        clock.stop_at = stop_at;
        listener::LoopParts parts;
        parts.source = &source;
        parts.recognizer = &recognizer;
        parts.clock = &clock;
        parts.keep_running = [this] { return !stop; };
        parts.start_macro = [this](std::string branch) { started.push_back(std::move(branch)); };
        parts.post_stop = [this] { ++stops_posted; };
        parts.device_lost = [this](const std::string& error) { lost.push_back(error); };
        return listener::run_listening_loop(parts);
    }

    LogCapture log;
    VirtualClock clock;
    ScriptedSource source{clock};
    ScriptedRecognizer recognizer;
    std::atomic<bool> stop{false};
    std::vector<std::string> started;
    int stops_posted = 0;
    std::vector<std::string> lost;  // what device_lost was told
};

// --- Debounce -------------------------------------------------------------------------------

struct DebounceCase {
    const char* name;
    double debounce;
    std::vector<long> heard_at;  // buffers whose partial result holds the keyword (100 ms apart)
    std::vector<long> fired_at;  // buffers after which the recognizer was reset
};

class DebounceTest : public ListeningLoopTest, public testing::WithParamInterface<DebounceCase> {};

TEST_P(DebounceTest, FiresOnlyWhenMoreThanTheDebounceTimeHasPassed) {
    const DebounceCase& c = GetParam();
    app::DEBOUNCE_TIME = c.debounce;
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
    for (long buffer : c.heard_at)
        recognizer.answers[buffer] = {"jump"};
    source.deliver_buffers_until(2000ms);
    run(2050ms);

    EXPECT_EQ(recognizer.resets, c.fired_at);
    EXPECT_EQ(started, std::vector<std::string>(c.fired_at.size(), "space"));
    EXPECT_EQ(log.count("🎙️ Detected: 'jump'"), static_cast<int>(c.fired_at.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebounceTest,
    testing::Values(
        // Heard at 0.0, 0.9 and 1.1 s after the first detection.
        DebounceCase{"ZeroPointNineHeldBackOnePointOneFires", 1.0, {1, 10, 12}, {1, 12}},
        // Exactly the debounce time is not enough: it must be strictly more.
        DebounceCase{"ExactlyTheDebounceTimeIsHeldBack", 1.0, {1, 11, 12}, {1, 12}},
        // A keyword that stays in the partial result fires again once the time has passed,
        // since a held-back detection neither resets the recognizer nor counts as a detection.
        DebounceCase{"StillHeardFiresWhenTimeHasPassed",
                     1.0,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                     {1, 12}},
        // The first detection is never held back, however early on the clock it comes.
        DebounceCase{"FirstDetectionAlwaysFires", 5.0, {1}, {1}},
        DebounceCase{"NoDebounce", 0.0, {1, 2}, {1, 2}}),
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
    app::listening_is_paused = c.paused;
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", c.command}});
    recognizer.answers[1] = {"jump"};
    source.deliver_buffers_until(100ms);
    run(150ms);

    EXPECT_EQ(started, c.started);
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(recognizer.resets, std::vector<long>{1});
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
    app::KeywordMap keywords;
    std::string heard;
    bool final;
    std::optional<std::string> detected;
};

class MatchTest : public ListeningLoopTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(MatchTest, FirstKeywordInProfileOrderContainedInTheTextWins) {
    const MatchCase& c = GetParam();
    app::KEYWORD_MAP.store(c.keywords);
    recognizer.answers[1] = {c.heard, c.final};
    source.deliver_buffers_until(100ms);
    run(150ms);

    if (c.detected) {
        EXPECT_THAT(log.lines(), ElementsAre("🎙️ Detected: '" + *c.detected + "'"));
        EXPECT_THAT(started, ElementsAre(*c.keywords.get(*c.detected)));
        EXPECT_EQ(recognizer.resets, std::vector<long>{1});
    } else {
        EXPECT_THAT(log.lines(), IsEmpty());
        EXPECT_THAT(started, IsEmpty());
        EXPECT_THAT(recognizer.resets, IsEmpty());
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
        MatchCase{"NothingHeard", {{"jump", "a"}}, "", true, std::nullopt}),
    case_name<MatchCase>);

// --- Branches -------------------------------------------------------------------------------

TEST_F(ListeningLoopTest, EachConcurrentBranchStartsAsItsOwnMacro) {
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space <||> hold(w, 1), a <||> b"}});
    recognizer.answers[1] = {"jump"};
    source.deliver_buffers_until(100ms);
    run(150ms);

    EXPECT_THAT(started, ElementsAre("space", "hold(w, 1), a", "b"));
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
    source.deliver(100ms, 5 * 16000);  // five seconds at once, after a stall
    const auto stats = run(200ms);

    const long kept = kBufferFrames + 16000;
    EXPECT_EQ(stats.dropped_frames, 5 * 16000 - kept);
    EXPECT_EQ(stats.buffers_fed, kept / kBufferFrames);
    // Only the newest sound reached the recognizer: nothing said in the dropped part can fire.
    EXPECT_EQ(recognizer.fed, sound(5 * 16000 - kept, kept));
}

TEST_F(ListeningLoopTest, InputOverflowIsCountedAndNotAnError) {
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
    for (Ms at = 100ms; at <= 6000ms; at += 100ms)
        if (at <= c.silent_from || (c.back_at && at >= *c.back_at))
            source.deliver(at, kBufferFrames);
    std::vector<std::pair<bool, Ms>> changes;
    listener::set_sound_stall_observer([&](bool stalled) {
        EXPECT_EQ(listener::sound_is_stalled(), stalled);
        changes.emplace_back(stalled, clock.elapsed());
    });
    const auto stats = run(6050ms);

    EXPECT_EQ(log.lines(), c.lines);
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

// A device of scripted parts that records what the worker does with it.
class ScriptedDevice final : public listener::ListenerDevice {
  public:
    ScriptedDevice(ScriptedSource& source, ScriptedRecognizer& recognizer, bool opens,
                   std::vector<std::string>& events)
        : source_(source), recognizer_(recognizer), opens_(opens), events_(events) {}
    bool open() override {
        events_.push_back("open");
        return opens_;
    }
    listener::SoundSource& source() override { return source_; }
    listener::Recognizer& recognizer() override { return recognizer_; }
    void close() override { events_.push_back("close"); }

  private:
    ScriptedSource& source_;
    ScriptedRecognizer& recognizer_;
    bool opens_;
    std::vector<std::string>& events_;
};

class WorkerTest : public ListeningLoopTest {
  protected:
    listener::WorkerParts parts(bool opens = true) {
        listener::WorkerParts p;
        p.make_device = [this, opens] {
            ++devices_made;
            return std::make_unique<ScriptedDevice>(source, recognizer, opens, events);
        };
        p.clock = &clock;
        p.start_macro = [this](std::string branch) { started.push_back(std::move(branch)); };
        p.post_stop = [this] { ++stops_posted; };
        return p;
    }
    std::shared_future<void> finished() {
        std::promise<void> done;
        done.set_value();
        return done.get_future().share();
    }

    listener::Worker worker;
    std::atomic<int> devices_made{0};
    std::vector<std::string> events;
};

TEST_F(WorkerTest, AnnouncesListensAndClosesTheDevice) {
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}, {"reload", "r"}});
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
    app::is_listening = GetParam().is_listening;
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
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
    app::KEYWORD_MAP.store(app::KeywordMap{{"jump", "space"}});
    source.deliver_buffers_until(100ms);
    source.throw_at = 150ms;
    listener::run_worker(worker, finished(), parts());

    EXPECT_THAT(log.lines(), ElementsAre(kRule, "🎙️ Listening for: 'jump'", kRule,
                                         "Unexpected error during stream read: the device went "
                                         "away. Stopping listener."));
    EXPECT_THAT(events, ElementsAre("open", "close"));
    EXPECT_EQ(stops_posted, 1);
}

}  // namespace
