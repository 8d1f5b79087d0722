#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/state.h"
#include "core/text.h"
#include "macro/executor.h"
#include "macro/parse.h"
#include "tests/macro/command_cases.h"
#include "tests/macro/macro_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/poll.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/virtual_clock.h"

namespace {

using namespace std::chrono_literals;
using macro_test::executing;
using testing_support::poll_until;
using testing_support::RecordingKeyboard;
using testing_support::TimedEvent;
using testing_support::VirtualClock;
using Timeline = std::vector<TimedEvent>;
using macro_test::kComplete;
using testing_support::LogCapture;
using Lines = std::vector<std::string>;

using namespace macro_test::command_texts;

// Commands run on a virtual clock, against the recording keyboard with the program's own pacing
// (30 ms press hold, 1 ms between events) on the same clock, so every time is exact. The macro
// threads a repeat block starts are queued and run by run_started_threads().
class MacroTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::reset_state();
        clock_ = std::make_shared<VirtualClock>();
        keyboard_ = std::make_shared<RecordingKeyboard>(platform::KeyPacing{}, clock_);
        stop_calls_ = std::make_shared<std::atomic<int>>(0);
        context_.clock = clock_;
        context_.keyboard = keyboard_;
        context_.start_thread = [queue = queue_](std::function<void()> job) {
            std::lock_guard lock(queue->mutex);
            queue->jobs.push_back(std::move(job));
        };
        context_.stop_listening = [calls = stop_calls_] { ++*calls; };
        log_.emplace();
    }
    void TearDown() override {
        log_.reset();
        core::reset_state();
    }

    // Runs a command the way a macro thread begins it.
    void run(const std::string& command) { macro::run(context_, *macro::parse_branch(command)); }

    // Runs the macro threads started so far, first started first, until none is left; returns
    // how many ran.
    int run_started_threads() {
        int ran = 0;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(queue_->mutex);
                if (queue_->jobs.empty())
                    return ran;
                job = std::move(queue_->jobs.front());
                queue_->jobs.pop_front();
            }
            job();
            ++ran;
        }
    }

    // Cancels at the given virtual time, as a "<cancel>" command would.
    void cancel_at(std::chrono::milliseconds when) {
        // The callback runs a complete top-level command inside the sleep of another one, so the
        // log gains the cancel's own executing line and cancel line between the lines of the
        // interrupted command. A lone control word logs no completion line, so a completion line
        // in such a test belongs to the interrupted command.
        clock_->at(when, [this] { run("<cancel>"); });
    }

    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
    };

    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<RecordingKeyboard> keyboard_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::optional<LogCapture> log_;
    std::shared_ptr<std::atomic<int>> stop_calls_;
    macro::Context context_;
};

// --- Whole commands: key events and log lines --------------------------------------------------

using macro_test::CommandCase;

class Commands : public MacroTest, public ::testing::WithParamInterface<CommandCase> {};

// Compares complete lists, so an extra, missing or reordered event or line fails. The last check
// demands that no key is left down, even where the command ended with an error.
TEST_P(Commands, ProduceExactlyTheseKeyEventsAndLogLines) {
    const CommandCase& c = GetParam();
    run(c.command);
    EXPECT_EQ(keyboard_->events(), c.events) << "command: " << c.command;
    EXPECT_EQ(log_->lines(), c.log) << "command: " << c.command;
    EXPECT_TRUE(keyboard_->keys_down().empty()) << "command: " << c.command;
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, Commands,
                         ::testing::ValuesIn(macro_test::kWorkedExamples));
INSTANTIATE_TEST_SUITE_P(EscapesAndWhiteSpace, Commands,
                         ::testing::ValuesIn(macro_test::kEscapesAndWhiteSpace));
INSTANTIATE_TEST_SUITE_P(NamesAndCase, Commands, ::testing::ValuesIn(macro_test::kNamesAndCase));
INSTANTIATE_TEST_SUITE_P(PauseAndHoldErrors, Commands,
                         ::testing::ValuesIn(macro_test::kPauseAndHoldErrors));
INSTANTIATE_TEST_SUITE_P(RepeatBlocks, Commands, ::testing::ValuesIn(macro_test::kRepeatBlocks));
INSTANTIATE_TEST_SUITE_P(ControlWords, Commands, ::testing::ValuesIn(macro_test::kControlWords));
INSTANTIATE_TEST_SUITE_P(MouseButtons, Commands, ::testing::ValuesIn(macro_test::kMouseButtons));

// --- Numbers -------------------------------------------------------------------------------------

struct NumberCase {
    // Appended to "wait:" unchanged, so white space and underscores reach the executor.
    std::string text;
    std::string shown;  // the waiting line's number, or empty when the text is refused
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << macro_test::printable(c.text);
}

class WaitDurations : public MacroTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(WaitDurations, AcceptDecimalNumbersOnly) {
    const NumberCase& c = GetParam();
    run("wait:" + c.text);
    const std::string command = core::trim("wait:" + c.text);
    const std::string rest = command.substr(5);
    if (c.shown.empty()) {
        EXPECT_EQ(log_->lines(), (Lines{executing(command),
                                        invalid_wait(rest, "'" + rest + "' is not a number")}));
    } else {
        EXPECT_EQ(log_->lines(), (Lines{executing(command), waiting(c.shown), kComplete}));
    }
}

// Underscores are accepted singly between digits, so "0_0.0_5" reads as 00.05 and shows 0.05,
// while "1_.5" and "1__0" are refused. "1e-400" underflows to 0.0 and is accepted, unlike an
// overflowing number, which is refused as not finite. "-0" keeps its sign in the log but doesn't
// count as a negative duration.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitDurations,
    ::testing::Values(
        NumberCase{"0.05", "0.05"}, NumberCase{"1e-1", "0.1"}, NumberCase{"+.05", "0.05"},
        NumberCase{"5E-2", "0.05"}, NumberCase{"0.", "0.0"}, NumberCase{"00.010", "0.01"},
        NumberCase{"-0", "-0.0"}, NumberCase{"0_0.0_5", "0.05"}, NumberCase{" \t0.05 ", "0.05"},
        NumberCase{"1e-05", "1e-05"}, NumberCase{"1e-400", "0.0"}, NumberCase{"5e-0_2", "0.05"},
        NumberCase{".", ""}, NumberCase{"e1", ""}, NumberCase{"1e", ""}, NumberCase{"1e+", ""},
        NumberCase{"1__0", ""}, NumberCase{"_1", ""}, NumberCase{"1_", ""}, NumberCase{"1_.5", ""},
        NumberCase{"0x10", ""}, NumberCase{"1.2.3", ""}, NumberCase{"1 0", ""},
        NumberCase{"--1", ""}, NumberCase{"+-1", ""}, NumberCase{"one", ""},
        NumberCase{"infinite", ""}, NumberCase{"0.1s", ""}));

struct CountCase {
    std::string count;
    int presses;  // -1: refused
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << macro_test::printable(c.count);
}

class RepeatCounts : public MacroTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(RepeatCounts, AcceptWholeNumbersOnly) {
    const CountCase& c = GetParam();
    const std::string command = "repeat:" + c.count + ":0:0:(a)";
    run(command);
    if (c.presses < 0) {
        EXPECT_EQ(keyboard_->events(), Lines{});
        EXPECT_EQ(log_->lines(),
                  (Lines{executing(command),
                         kRepeatError + "'" + core::trim(c.count) + "' is not a whole number"}));
    } else {
        EXPECT_EQ(keyboard_->count("down:a"), static_cast<std::size_t>(c.presses));
        EXPECT_EQ(log_->count_line(kComplete), 1);
    }
}

// A count must be written as a whole number: "2.0" and "2e0" are refused although their value is
// whole. Signs, leading zeros and single underscores between digits pass, so "1_0" gives ten
// presses.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatCounts,
    ::testing::Values(CountCase{"2", 2}, CountCase{"+2", 2}, CountCase{" 3 ", 3},
                      CountCase{"0_2", 2}, CountCase{"1_0", 10}, CountCase{"002", 2},
                      CountCase{"-1", 0}, CountCase{"-0", 0}, CountCase{"2.0", -1},
                      CountCase{"2e0", -1}, CountCase{"1__0", -1}, CountCase{"_1", -1},
                      CountCase{"1_", -1}, CountCase{"", -1}, CountCase{"0x2", -1},
                      CountCase{"two", -1}, CountCase{"++1", -1}, CountCase{"1 0", -1}));

TEST_F(MacroTest, WaitLogsItsDurationInShortestForm) {
    run("wait:0.25");
    EXPECT_EQ(log_->lines(), (Lines{executing("wait:0.25"), waiting("0.25"), kComplete}));
}

// --- Timing --------------------------------------------------------------------------------------

TEST_F(MacroTest, WaitSleepsItsDurationIncludingAnExactLastSlice) {
    using Wakes = std::vector<VirtualClock::duration>;
    // A wait sleeps in slices of at most 100 ms. The wakes pile up over the three runs: 0.1 s is
    // one slice with no empty one after it, and 0.25 s starting at 300 ms wakes at 400, 500 and,
    // for the 50 ms remainder, 550.
    run("wait:0.1");
    EXPECT_EQ(clock_->wakes(), (Wakes{100ms}));
    run("wait:0.2");
    EXPECT_EQ(clock_->wakes(), (Wakes{100ms, 200ms, 300ms}));
    run("wait:0.25");
    EXPECT_EQ(clock_->wakes(), (Wakes{100ms, 200ms, 300ms, 400ms, 500ms, 550ms}));
}

// --- Tree in, timeline out ----------------------------------------------------------------------

// A command, parsed and run, with the exact times of its key events and, where it matters, of the
// virtual clock at its end and of its log.
struct TimelineCase {
    const char* name;
    std::string command;
    Timeline timeline;
    std::optional<std::chrono::milliseconds> elapsed = std::nullopt;
    std::optional<Lines> log = std::nullopt;
    // When a "<cancel>" comes, on the virtual clock.
    std::optional<std::chrono::milliseconds> cancel_at = std::nullopt;
};

class Timelines : public MacroTest, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(Timelines, KeyEventsHappenAtExactlyTheseTimes) {
    const TimelineCase& c = GetParam();
    if (c.cancel_at)
        cancel_at(*c.cancel_at);
    run(c.command);
    EXPECT_EQ(keyboard_->timeline(), c.timeline);
    if (c.elapsed) {
        EXPECT_EQ(clock_->elapsed(), *c.elapsed);
    }
    if (c.log) {
        EXPECT_EQ(log_->lines(), *c.log);
    }
    EXPECT_TRUE(keyboard_->keys_down().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Timelines,
    ::testing::Values(
        // Each step of a sequence waits 0.1 s first; a press holds its key 30 ms; a hold's keys
        // go down 1 ms apart and come up in reverse order.
        TimelineCase{"StepsKeyPressesPausesAndHolds",
                     "e, wait:0.1, hold:0.2:shift+w, r",
                     {{100ms, "down:e"},
                      {130ms, "up:e"},
                      {430ms, "down:shift"},
                      {431ms, "down:w"},
                      {631ms, "up:w"},
                      {632ms, "up:shift"},
                      {732ms, "down:r"},
                      {762ms, "up:r"}},
                     762ms},
        TimelineCase{"TwoKeyStepsEachAfterTheirStepPause",
                     "a, b",
                     {{100ms, "down:a"}, {130ms, "up:a"}, {230ms, "down:b"}, {260ms, "up:b"}},
                     260ms},
        // A repeat block waits its delay after every item and its last delay after every pass.
        TimelineCase{"RepeatDelaysAfterEveryItemAndEveryPass",
                     "repeat:2:0.05:0.2:(a, b)",
                     {{0ms, "down:a"},
                      {30ms, "up:a"},
                      {80ms, "down:b"},
                      {110ms, "up:b"},
                      {360ms, "down:a"},
                      {390ms, "up:a"},
                      {440ms, "down:b"},
                      {470ms, "up:b"}},
                     720ms},
        // Each typed character stays down the press time within the spacing.
        TimelineCase{"TypedCharactersSixHundredthsApart",
                     "type:abc",
                     {{0ms, "type:a", 30ms}, {60ms, "type:b", 30ms}, {120ms, "type:c", 30ms}},
                     150ms},
        // The last slice of a hold is slept as it is.
        TimelineCase{
            "HoldSleepsItsWholeDuration", "hold:0.25:a", {{0ms, "down:a"}, {250ms, "up:a"}}, 250ms},
        // A cancelled hold's sleep starts when w is down (1 ms) and ends at its first slice after
        // the cancel; the keys come up in reverse order, and the hold completes.
        TimelineCase{
            "CancelledHoldReleasesItsKeysInReverseOrder",
            "hold:30:shift+w",
            {{0ms, "down:shift"}, {1ms, "down:w"}, {1101ms, "up:w"}, {1102ms, "up:shift"}},
            std::nullopt,
            Lines{executing("hold:30:shift+w"), executing("<cancel>"), kCancelLine, kComplete},
            1050ms},
        // A cancel inside a held item releases the keys and stops the next pass: no completion.
        TimelineCase{"CancelInsideAHeldRepeatItemStopsTheNextPass",
                     "repeat:3:0:0:(hold:30:shift)",
                     {{0ms, "down:shift"}, {5000ms, "up:shift"}},
                     std::nullopt,
                     Lines{executing("repeat:3:0:0:(hold:30:shift)"), executing("hold:30:shift"),
                           executing("<cancel>"), kCancelLine},
                     5s},
        // Cut short only inside its sleeps in its last pass, a block still completes.
        TimelineCase{"RepeatCutShortOnlyInItsLastPassStillCompletes",
                     "repeat:1:0:0:(hold:30:shift)",
                     {{0ms, "down:shift"}, {5000ms, "up:shift"}},
                     std::nullopt,
                     Lines{executing("repeat:1:0:0:(hold:30:shift)"), executing("hold:30:shift"),
                           executing("<cancel>"), kCancelLine, kComplete},
                     5s}),
    [](const ::testing::TestParamInfo<TimelineCase>& param) { return param.param.name; });

// The keyboard's press time holds every press, chord and typed character of a command, buttons
// too; holds keep their own length. With a press time longer than the typing delay, each
// character follows the one before once it is up.
TEST_F(MacroTest, ThePressTimeOfTheKeyboardHoldsEveryPressOfACommand) {
    keyboard_->set_press_time(0.1);
    EXPECT_DOUBLE_EQ(keyboard_->press_time(), 0.1);
    run("mouseleft, ctrl+a, hold:0.2:mouseright, type:xy");
    EXPECT_EQ(keyboard_->timeline(), (Timeline{{100ms, "down:mouseleft"},
                                               {200ms, "up:mouseleft"},
                                               {300ms, "down:ctrl"},
                                               {301ms, "down:a"},
                                               {401ms, "up:a"},
                                               {402ms, "up:ctrl"},
                                               {502ms, "down:mouseright"},
                                               {702ms, "up:mouseright"},
                                               {802ms, "type:x", 100ms},
                                               {903ms, "type:y", 100ms}}));
}

TEST_F(MacroTest, ThePressTimeIsClamped) {
    keyboard_->set_press_time(2);
    EXPECT_DOUBLE_EQ(keyboard_->press_time(), platform::kLongestPressTime);
    keyboard_->set_press_time(0.001);
    EXPECT_DOUBLE_EQ(keyboard_->press_time(), platform::kShortestPressTime);
}

TEST_F(MacroTest, CancelledHoldReleasesItsButtons) {
    cancel_at(250ms);
    run("hold:30:mouseleft+mouse5");
    EXPECT_EQ(keyboard_->timeline(), (Timeline{{0ms, "down:mouseleft"},
                                               {1ms, "down:mouse5"},
                                               {301ms, "up:mouse5"},
                                               {302ms, "up:mouseleft"}}));
    EXPECT_TRUE(keyboard_->keys_down().empty());
}

TEST_F(MacroTest, TypingWaitsSixHundredthsBetweenCharacters) {
    macro::type_string(context_, "xyz");
    const Timeline timeline = keyboard_->timeline();
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[1].at - timeline[0].at, 60ms);
    EXPECT_EQ(timeline[2].at - timeline[1].at, 60ms);
}

// Slices end at 100, 200, 300 and 400 ms. The flag is looked at between slices, so a cancel at 350
// takes effect at 400. Ending early is not an error for the wait, so the command still logs
// completion.
TEST_F(MacroTest, CancelEndsALongWaitAtTheNextSliceAndTheWaitCompletes) {
    cancel_at(350ms);
    run("wait:2");
    EXPECT_EQ(clock_->elapsed(), 400ms);
    EXPECT_EQ(log_->lines(), (Lines{executing("wait:2"), waiting("2.0"), executing("<cancel>"),
                                    kCancelLine, kComplete}));
}

TEST_F(MacroTest, CancelStopsALongRepeatBlockWithoutCompleting) {
    // A pass is a 30 ms press and a 50 ms delay; the cancel comes in the third pass's delay.
    cancel_at(200ms);
    // The passes start at 0, 80 and 160 ms. The third press ends at 190 and its 50 ms delay is a
    // single slice, which runs out at 240 although the cancel came at 200. The block then ends
    // without a fourth pass and without a completion line.
    run("repeat:1000:0.05:0:(a)");
    EXPECT_EQ(keyboard_->count("down:a"), 3u);
    EXPECT_EQ(keyboard_->count("up:a"), 3u);
    EXPECT_EQ(clock_->elapsed(), 240ms);
    EXPECT_EQ(log_->count_line(kComplete), 0);
}

TEST_F(MacroTest, CancelledSequenceSkipsItsRemainingStepsSilentlyAndCompletes) {
    cancel_at(10s);
    run("a, wait:30, b");
    EXPECT_EQ(keyboard_->events(), press("a"));
    EXPECT_EQ(log_->lines(),
              (Lines{executing("a, wait:30, b"), executing("a"), executing("wait:30"),
                     waiting("30.0"), executing("<cancel>"), kCancelLine, kComplete}));
    // The step after the cancel still waits its 0.1 s before it returns at its gate.
    EXPECT_EQ(clock_->elapsed(), 10130ms);
}

TEST_F(MacroTest, ANewCommandClearsAnEarlierCancelButAStepDoesNot) {
    core::cancel_command_signal = true;
    macro::macro_keypress(context_, "a", macro::Call::nested);
    macro::macro_keypress(context_, "b", macro::Call::step);
    EXPECT_EQ(keyboard_->events(), Lines{});
    EXPECT_EQ(log_->lines(), Lines{});
    EXPECT_TRUE(core::cancel_command_signal);

    run("a");
    EXPECT_FALSE(core::cancel_command_signal);
    EXPECT_EQ(keyboard_->events(), press("a"));
}

TEST_F(MacroTest, CancelledSleepReturnsAtOnce) {
    core::cancel_command_signal = true;
    macro::cancellable_sleep(context_, 5);
    macro::cancellable_sleep(context_,
                             -1);  // a pending cancel returns before the duration is looked at
    EXPECT_EQ(clock_->elapsed(), 0ms);
    EXPECT_TRUE(clock_->wakes().empty());
}

// The system clock, counting the sleeps that have ended.
class CountingSystemClock final : public platform::Clock {
  public:
    time_point now() override { return platform::system_clock()->now(); }
    // Counts after the real sleep has returned, so a count of one proves that a whole slice has
    // passed. The counter is atomic because the sleeping thread writes it while the test thread
    // polls it.
    void sleep_until(time_point deadline) override {
        platform::system_clock()->sleep_until(deadline);
        ++wakes;
    }
    std::atomic<int> wakes{0};
};

TEST(MacroRealClock, CancelCutsARealWaitShort) {
    core::reset_state();
    auto clock = std::make_shared<CountingSystemClock>();
    macro::Context context;
    context.clock = clock;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread sleeper([done, context] {
        macro::cancellable_sleep(context, 1e6);
        *done = true;
    });
    // Once a slice has passed the sleep is under way; the cancel ends it at the next slice.
    ASSERT_TRUE(testing_support::poll_until([&] { return clock->wakes >= 1; }));
    core::cancel_command_signal = true;
    const bool ended = testing_support::poll_until([&] { return done->load(); });
    if (ended) {
        sleeper.join();
    } else {
        sleeper.detach();
    }
    EXPECT_TRUE(ended);
    core::reset_state();
}

// --- Control words -------------------------------------------------------------------------------

TEST_F(MacroTest, StopCallsTheListenerHookAndTheSequenceGoesOn) {
    run("<stop>, a");
    EXPECT_EQ(stop_calls_->load(), 1);
    EXPECT_EQ(keyboard_->events(), press("a"));
    EXPECT_EQ(log_->lines(),
              (Lines{executing("<stop>, a"), executing("<stop>"), executing("a"), kComplete}));
}

TEST_F(MacroTest, StopWithoutAListenerHookClearsListeningOnTheUiThread) {
    context_.stop_listening = macro::Context{}.stop_listening;
    int argc = 1;
    char name[] = "macro_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication ui(argc, argv);
    core::is_listening = true;
    EXPECT_TRUE(macro::special_command_check(context_, "<stop>"));
    EXPECT_TRUE(poll_until([] {
        QCoreApplication::processEvents();
        return !core::is_listening;
    }));
}

TEST_F(MacroTest, PauseAndResumeSetTheListenerFlag) {
    run("<pause>");
    EXPECT_TRUE(core::listening_is_paused);
    run("<resume>");
    EXPECT_FALSE(core::listening_is_paused);
    run("<pause>, <resume>, <pause>");
    EXPECT_TRUE(core::listening_is_paused);
}

TEST_F(MacroTest, SpecialCommandCheckRecognisesTheTrimmedWordOnly) {
    EXPECT_FALSE(macro::special_command_check(context_, "<PAUSE>"));
    EXPECT_FALSE(macro::special_command_check(context_, "<pause>,"));
    EXPECT_FALSE(core::listening_is_paused);
    EXPECT_TRUE(macro::special_command_check(context_, "\t<pause>\n"));
    EXPECT_TRUE(core::listening_is_paused);
    EXPECT_TRUE(macro::special_command_check(context_, "<cancel>"));
    EXPECT_TRUE(core::cancel_command_signal);
    EXPECT_EQ(log_->lines(), (Lines{kPauseLine, kCancelLine}));
}

// --- Concurrent branches -------------------------------------------------------------------------

TEST_F(MacroTest, ConcurrentBranchesRunCountTimesCountOnTheirOwnThreads) {
    // Each of the two passes starts one thread per branch, and each thread repeats its branch
    // twice: 2 x 2 = 4 presses per key. The log has 2 lines for the block itself and 4 for each of
    // the 4 threads, 18 in all; the events are 8 presses of 2 events each.
    run("repeat:2:0:0:(a<||>b)");
    EXPECT_EQ(run_started_threads(), 4);
    EXPECT_EQ(log_->count_line(kComplete), 5);
    EXPECT_EQ(keyboard_->count("down:a"), 4u);
    EXPECT_EQ(keyboard_->count("up:a"), 4u);
    EXPECT_EQ(keyboard_->count("down:b"), 4u);
    EXPECT_EQ(keyboard_->count("up:b"), 4u);
    EXPECT_EQ(log_->count_line(executing("repeat:2:0:0:(a<||>b)")), 1);
    EXPECT_EQ(log_->count_line(executing("repeat:2:0:0:(a)")), 2);
    EXPECT_EQ(log_->count_line(executing("repeat:2:0:0:(b)")), 2);
    EXPECT_EQ(log_->count_line(executing("a")), 4);
    EXPECT_EQ(log_->count_line(executing("b")), 4);
    EXPECT_EQ(log_->lines().size(), 18u);
    EXPECT_EQ(keyboard_->events().size(), 16u);
}

TEST_F(MacroTest, BranchThreadsGetTheCountAndDelayAsWrittenAndNoLastDelay) {
    // The count and delay go into the branch commands as trimmed text, not as reformatted numbers,
    // so "0.0" stays "0.0". The branches are trimmed as well, and the last delay is written as 0.
    run("repeat: 1 : 0.0 :0:( a <||> ctrl+b )");
    EXPECT_EQ(run_started_threads(), 2);
    EXPECT_EQ(log_->count_line(kComplete), 3);
    EXPECT_EQ(log_->count_line(executing("repeat:1:0.0:0:(a)")), 1);
    EXPECT_EQ(log_->count_line(executing("repeat:1:0.0:0:(ctrl+b)")), 1);
    EXPECT_EQ(keyboard_->count("up:ctrl"), 1u);
    EXPECT_EQ(keyboard_->count("down:a"), 1u);
}

// A block reads its delay after the first item, so each branch still presses its key once before
// it fails.
TEST_F(MacroTest, BranchThreadsReportABadDelayEachOnTheirOwn) {
    run("repeat:1:x:0:(a<||>b)");
    const std::string error = kRepeatError + "'x' is not a number";
    EXPECT_EQ(run_started_threads(), 2);
    EXPECT_EQ(log_->count_line(error), 2);
    EXPECT_EQ(keyboard_->count("up:a"), 1u);
    EXPECT_EQ(keyboard_->count("up:b"), 1u);
    EXPECT_EQ(log_->count_line(kComplete), 1);  // the block's own: it never reads the delay
}

TEST_F(MacroTest, ConcurrentBranchesStartRealThreadsByDefault) {
    context_.start_thread = macro::Context{}.start_thread;
    run("repeat:1:0:0:(a<||>b)");
    ASSERT_TRUE(poll_until([&] {
        return log_->count_line(kComplete) == 3 && keyboard_->count("up:a") == 1 &&
               keyboard_->count("up:b") == 1;
    }));
    EXPECT_TRUE(keyboard_->keys_down().empty());
}

TEST_F(MacroTest, StartRunsATopLevelCommandOnARealThread) {
    context_.start_thread = macro::Context{}.start_thread;
    core::cancel_command_signal = true;
    macro::start(context_, macro::parse_branch("a, b"));
    ASSERT_TRUE(poll_until([&] { return log_->count_line(kComplete) == 1; }));
    EXPECT_EQ(keyboard_->events(), concat({press("a"), press("b")}));
    EXPECT_FALSE(core::cancel_command_signal);
}

// --- Failures and stuck keys ---------------------------------------------------------------------

TEST_F(MacroTest, FailedKeyDownInAHoldReleasesTheKeysAlreadyDown) {
    keyboard_->fail_key_down("w", "key 'w' refused");
    run("hold:0.1:shift+ctrl+w+x");
    // The refused w leaves no event and x is not tried. The two keys already down come up in
    // reverse order, without waiting out the hold.
    EXPECT_EQ(keyboard_->events(), (Lines{"down:shift", "down:ctrl", "up:ctrl", "up:shift"}));
    EXPECT_EQ(log_->lines(), (Lines{executing("hold:0.1:shift+ctrl+w+x"),
                                    " Error pressing down key 'w': key 'w' refused"}));
}

TEST_F(MacroTest, FailedKeyReleaseInAHoldStillReleasesTheOtherKeys) {
    keyboard_->fail_key_up("a", "key 'a' refused");
    run("hold:0.05:shift+a+b");
    // The release of a fails between b and shift. The error is reported after the remaining key
    // has been released, so shift doesn't stay down.
    EXPECT_EQ(keyboard_->events(), (Lines{"down:shift", "down:a", "down:b", "up:b", "up:shift"}));
    EXPECT_EQ(log_->lines(),
              (Lines{executing("hold:0.05:shift+a+b"), kStopped + "key 'a' refused"}));
}

// A failed single press is handled within its own step, so the sequence continues and completes.
// Failed typing, in contrast, ends the whole command.
TEST_F(MacroTest, FailedKeyPressIsReportedAndTheCommandGoesOn) {
    keyboard_->fail_key_down("q", "key 'q' refused");
    run("q, w");
    EXPECT_EQ(keyboard_->events(), press("w"));
    EXPECT_EQ(log_->lines(), (Lines{executing("q, w"), executing("q"),
                                    " An error occurred during key press: key 'q' refused",
                                    executing("w"), kComplete}));
}

TEST_F(MacroTest, FailedTypingEndsTheCommandWithAnErrorLine) {
    keyboard_->fail_typing("typing refused");
    run("type:x, a");
    EXPECT_EQ(keyboard_->events(), Lines{});
    EXPECT_EQ(log_->lines(),
              (Lines{executing("type:x, a"), executing("type:x"), kStopped + "typing refused"}));
}

TEST_F(MacroTest, WithoutAKeyboardEveryKeyPressFailsWithAMessage) {
    context_.keyboard = nullptr;
    run("a");
    EXPECT_EQ(
        log_->lines(),
        (Lines{executing("a"), " An error occurred during key press: no keyboard backend is set",
               kComplete}));
}

TEST_F(MacroTest, ReleaseAllKeysLiftsTheKeysOfARunningHold) {
    int calls = 0;
    std::vector<std::string> down;
    std::size_t ups = 0;
    clock_->at(2s, [&] {
        macro::release_all_keys(context_);
        calls = keyboard_->release_all_calls();
        down = keyboard_->keys_down();
        ups = keyboard_->count("up:shift");
    });
    cancel_at(3s);
    run("hold:30:shift");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(down.empty());
    EXPECT_EQ(ups, 1u);
    // The hold lifts its key once more when it ends; a key that is not down just stays up.
    EXPECT_EQ(keyboard_->timeline(),
              (Timeline{{0ms, "down:shift"}, {2000ms, "up:shift"}, {3000ms, "up:shift"}}));
}

// --- With the program's own backend rules
// ---------------------------------------------------------

TEST_F(MacroTest, DrivesTheRecordingBackendWithItsKeyTable) {
    auto recorder = std::make_shared<RecordingKeyboard>();
    context_.keyboard = recorder;
    run("ctrl+S, type:Hi, hold:0.05:Shift+a, \\,, ctrl+\\,");
    EXPECT_EQ(
        recorder->events(),
        (Lines{"down:ctrl", "down:s", "up:s", "up:ctrl", "type:H", "type:i", "down:shift", "down:a",
               "up:a", "up:shift", "down:,", "up:,", "down:ctrl", "down:,", "up:,", "up:ctrl"}));
    EXPECT_TRUE(recorder->keys_down().empty());
    EXPECT_EQ(log_->count_line(kComplete), 1);
}

}  // namespace
