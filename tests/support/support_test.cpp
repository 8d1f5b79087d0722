// The shared test helpers themselves: the key recorder's lines read back, the log capture, and
// what a background thread hands over.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "tests/support/collected.h"
#include "tests/support/key_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_runner.h"

namespace {

using testing_support::RecordedKey;

// Feeds the parser ten lines, of which "ready" and "focus-lost" are no key events, so eight keys
// must come back in the order printed. The index of a key below therefore counts press and release
// lines only: the line after "focus-lost" is keys[6].
TEST(KeyLog, ReadsEveryFieldOfPressAndReleaseLines) {
    // As tests/rig/key_recorder.cpp prints them, with and without --monotonic.
    const std::string output =
        "ready\n"
        "press 1200 38 a [a]\n"
        "release 1230 38 a []\n"
        "press 1300 34 bracketleft [[]\n"
        "press 1301 35 bracketright []]\n"
        "press 1302 39 s [\\x13]\n"
        "press 1303 51 backslash [\\\\]\n"
        "focus-lost\n"
        "press 1400 191 0x1008ff13 [] 12.500000001\n"
        "release 1430 191 0x1008ff13 [] 12.530000002\n";
    const std::vector<RecordedKey> keys = testing_support::parse_key_log(output);
    // Stops the test here on a wrong size, since the checks below index up to keys[7].
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_TRUE(keys[0].press);
    EXPECT_EQ(keys[0].time, 1200u);
    EXPECT_EQ(keys[0].code, 38);
    EXPECT_EQ(keys[0].sym, "a");
    EXPECT_EQ(keys[0].text, "a");
    // A line without the trailing monotonic time reads as zero, not as an error.
    EXPECT_EQ(keys[0].monotonic, 0.0);
    EXPECT_FALSE(keys[1].press);
    EXPECT_EQ(keys[1].time, 1230u);
    EXPECT_EQ(keys[1].text, "");
    // The text may itself be a bracket: "[[]" holds "[" and "[]]" holds "]", so only the outer
    // pair may be taken as delimiters.
    EXPECT_EQ(keys[2].text, "[");
    EXPECT_EQ(keys[3].text, "]");
    // Escapes stay as the recorder wrote them: this is the four characters of \x13, not one
    // control character, and the next one is two backslashes.
    EXPECT_EQ(keys[4].text, "\\x13");
    EXPECT_EQ(keys[5].text, "\\\\");
    EXPECT_EQ(keys[6].sym, "0x1008ff13");
    EXPECT_DOUBLE_EQ(keys[6].monotonic, 12.500000001);
    EXPECT_DOUBLE_EQ(keys[7].monotonic, 12.530000002);
    EXPECT_EQ(testing_support::key_briefs(keys),
              (std::vector<std::string>{"press a", "release a", "press bracketleft",
                                        "press bracketright", "press s", "press backslash",
                                        "press 0x1008ff13", "release 0x1008ff13"}));
    // The key has one press and one release line; only the press counts.
    EXPECT_EQ(testing_support::count_presses(keys, "a"), 1);
    EXPECT_EQ(testing_support::count_presses(keys, "0x1008ff13"), 1);
    EXPECT_EQ(testing_support::count_presses(keys, "b"), 0);
}

TEST(KeyLog, AnOutputWithoutKeysHasNoEvents) {
    EXPECT_TRUE(testing_support::parse_key_log("").empty());
    EXPECT_TRUE(testing_support::parse_key_log("ready\nfocus-lost\n").empty());
}

// The adder puts in 0 1 2 0 1 2 0 1 2 0, which makes four zeros and three twos. The fourth zero is
// the very last value, so the first wait can succeed only once the whole sequence is in.
TEST(CollectedTest, CountsAndWaitsForWhatAnotherThreadAdds) {
    testing_support::Collected<int> collected;
    const auto zero = [](int v) { return v == 0; };
    std::thread adder([&] {
        for (int i = 0; i < 10; ++i)
            collected.add(i % 3);
    });
    EXPECT_TRUE(collected.wait_for_count_if(zero, 4));
    adder.join();
    EXPECT_EQ(collected.count_if(zero), 4);
    EXPECT_EQ(collected.count_if([](int v) { return v == 2; }), 3);
    // Five zeros never come: the wait gives up at its deadline.
    EXPECT_FALSE(collected.wait_for_count_if(zero, 5, std::chrono::milliseconds(20)));
}

TEST(LogCaptureTest, KeepsLinesFromEveryThreadWithTheirTimes) {
    testing_support::LogCapture log;
    core::print_to_ui("first line");
    // Joined before the next line is logged, which fixes the order the checks below rely on.
    std::thread([] { core::print_to_ui("Command complete."); }).join();
    core::print_to_ui("first line");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"first line", "Command complete.", "first line"}));
    // The counters differ in how they match: count() finds "line" inside two lines, count_line()
    // wants the whole line and so finds no "first", and count_prefix() looks at the start.
    EXPECT_EQ(log.count("line"), 2);
    EXPECT_EQ(log.count_line("first"), 0);
    EXPECT_EQ(log.count_line("first line"), 2);
    EXPECT_EQ(log.count_prefix("Command"), 1);
    EXPECT_EQ(log.find_line("first line"), 0u);
    // The second argument is the index the search starts from, so the match at 0 is passed over
    // and the one at 2 found.
    EXPECT_EQ(log.find_line("first line", 1), 2u);
    EXPECT_EQ(log.find_line("missing"), std::nullopt);
    const auto times = log.times_of("first line");
    ASSERT_EQ(times.size(), 2u);
    // Two lines logged in quick succession may carry the same time, so equal is allowed.
    EXPECT_LE(times[0], times[1]);
    EXPECT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.text(), "first line\nCommand complete.\nfirst line\n");
    log.clear();
    EXPECT_TRUE(log.lines().empty());
}

TEST(LogCaptureTest, RunsItsHookForEachLineBeforeKeepingIt) {
    std::vector<std::size_t> kept_before;
    // The hook follows this pointer, which is null until the capture is built, so no line may be
    // logged before it is set.
    testing_support::LogCapture* self = nullptr;
    testing_support::LogCapture log(
        [&](const std::string&) { kept_before.push_back(self->lines().size()); });
    self = &log;
    core::print_to_ui("one");
    core::print_to_ui("two");
    // The hook sees no kept line when "one" comes and one when "two" comes; had lines been kept
    // first, this would read 1 and 2.
    EXPECT_EQ(kept_before, (std::vector<std::size_t>{0, 1}));
}

TEST(LogCaptureTest, StopsCapturingWhenItGoes) {
    std::vector<std::string> seen;
    {
        testing_support::LogCapture log;
        core::print_to_ui("kept");
        seen = log.lines();
    }
    // Begun after the first capture has gone, so it must not show the line kept by that one.
    testing_support::LogCapture later;
    EXPECT_EQ(seen, std::vector<std::string>{"kept"});
    EXPECT_TRUE(later.lines().empty());
}

// A sanitizer runtime's warnings about itself are not the program's standard error; its reports
// of a fault, and the program's own lines, are.
TEST(RunningProgram, StandardErrorLeavesOutTheSanitizerRuntimesOwnWarnings) {
    testing_support::RunningProgram child(
        "/bin/sh", {"-c",
                    "printf '==42==WARNING: invalid path to external symbolizer!\\n"
                    "Brenvale: Brenvale is already running.\\n"
                    "==42==ERROR: AddressSanitizer: heap-use-after-free\\n"
                    "WARNING: ThreadSanitizer: data race (pid=42)\\n' >&2"});
    ASSERT_EQ(child.wait(std::chrono::seconds(30)), 0);
    // Only the first of the four lines goes. The ERROR line has the same "==42==" prefix and the
    // ThreadSanitizer line also says WARNING, so neither mark alone may be enough to drop a line.
    EXPECT_EQ(child.errors(),
              "Brenvale: Brenvale is already running.\n"
              "==42==ERROR: AddressSanitizer: heap-use-after-free\n"
              "WARNING: ThreadSanitizer: data race (pid=42)\n");
}

}  // namespace
