/*
 * Checks how a child's output is cut into lines and how the end of the child is reported. The
 * splitter is fed chunks directly, so the tests decide where a read is cut. The run_process tests
 * start real shell commands and collect what reaches the callback. In both, "\n", "\r\n" and a
 * lone "\r" all arrive as one "\n", and a last line without an end arrives without one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "tests/macro/macro_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
    std::vector<std::string> chunks;
    Lines lines;
};

// GoogleTest calls this to show a case. Chunks are joined with "|" so the cuts stay visible:
// {"a\r", "\nb\n"} prints as "a\x0d|\x0ab\x0a".
void PrintTo(const SplitCase& c, std::ostream* os) {
    std::string all;
    for (const auto& chunk : c.chunks)
        all += (all.empty() ? "" : "|") + chunk;
    *os << macro_test::printable(all);
}

class LineSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitting, EveryLineEndBecomesOneLineBreak) {
    platform::LineSplitter splitter;
    Lines lines;
    auto emit = [&](const std::string& line) { lines.push_back(line); };
    for (const auto& chunk : GetParam().chunks)
        splitter.feed(chunk, emit);
    // Text without a line end is held back until more input comes, so the closing "c" of
    // "a\r\nb\rc" can only come out here.
    splitter.finish(emit);
    EXPECT_EQ(lines, GetParam().lines);
}

// In {"a\r", "\r", "\n"} the first "\r" ends "a", the second ends an empty line, and the "\n"
// belongs to that second "\r", which makes two lines and not three.
INSTANTIATE_TEST_SUITE_P(Cases, LineSplitting,
                         ::testing::Values(SplitCase{{"a\nb\n"}, {"a\n", "b\n"}},
                                           SplitCase{{"a\r\nb\rc"}, {"a\n", "b\n", "c"}},
                                           // A "\r\n" cut between two reads is still one line end.
                                           SplitCase{{"a\r", "\nb\n"}, {"a\n", "b\n"}},
                                           SplitCase{{"a\r", "\r", "\n"}, {"a\n", "\n"}},
                                           SplitCase{{"\n\n"}, {"\n", "\n"}},
                                           SplitCase{{"\n\r\n\r"}, {"\n", "\n", "\n"}},
                                           SplitCase{{"par", "tial", " line"}, {"partial line"}},
                                           SplitCase{{""}, {}}));

TEST(RunProcess, ALineEndingInCarriageReturnIsPassedOnAtOnce) {
    // The child prints "a\r" and then waits until the reader has passed that line on; a reader
    // that held the line back to look for a "\n" would make it give up and say so.
    testing_support::TempDir tmp;
    // The path reaches the script as $1, after the "sh" that fills $0, so the shell never parses
    // its characters as code.
    const std::string flag = (tmp / "seen").string();
    Lines lines;
    // The child polls up to 200 times with a 0.05 s sleep, about 10 s, so a reader that holds the
    // line back fails the test instead of hanging it.
    int status = platform::run_process(
        {"sh", "-c",
         "printf 'a\\r'; i=0; while [ ! -e \"$1\" ] && [ $i -lt 200 ]; do sleep 0.05; "
         "i=$((i+1)); done; if [ -e \"$1\" ]; then printf b; else printf gave-up; fi",
         "sh", flag},
        [&](const std::string& line) {
            lines.push_back(line);
            if (line == "a\n")
                testing_support::write_file(flag, "");
        });
    // The script exits with 0 on both branches, so it is the second line, "b" or "gave-up", that
    // tells them apart.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (Lines{"a\n", "b"}));
}

TEST(RunProcess, ReturnsTheExitStatusOrMinusTheSignal) {
    auto ignore = [](const std::string&) {};
    EXPECT_EQ(platform::run_process({"sh", "-c", "exit 3"}, ignore), 3);
    // $$ is the shell's own process id, so the shell dies by signal 9 and cannot return an exit
    // status.
    EXPECT_EQ(platform::run_process({"sh", "-c", "kill -9 $$"}, ignore), -9);
}

TEST(RunProcess, RefusesWhatCannotStart) {
    auto ignore = [](const std::string&) {};
    EXPECT_THROW(platform::run_process({}, ignore), platform::ProcessError);
    // The length 3 keeps the zero byte in the string. Program arguments end at a zero byte, so the
    // child could only have received "a".
    EXPECT_THROW(platform::run_process({"sh", std::string("a\0b", 3)}, ignore),
                 platform::ProcessError);
    // Caught by hand because the message is compared too: the system's text for ENOENT, then the
    // program name in quotes.
    try {
        platform::run_process({"brenvale-no-such-program"}, ignore);
        FAIL() << "started a program that does not exist";
    } catch (const platform::ProcessError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::generic_category().message(ENOENT) + ": 'brenvale-no-such-program'");
    }
}

TEST(RunProcess, ACallbackFailureIsRethrownAfterTheChildHasEnded) {
    int calls = 0;
    EXPECT_THROW(platform::run_process({"sh", "-c", "echo one; echo two; echo three"},
                                       [&](const std::string&) {
                                           ++calls;
                                           throw std::runtime_error("log failed");
                                       }),
                 std::runtime_error);
    // The child prints three lines, but after the first throw the callback is not called again.
    EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

// The child writes 204800 bytes of "x" with no line end. That is 3 * 65536 + 8192, hence three
// full pieces and a remainder.
TEST(RunProcess, ALineWithoutLineEndsComesInPiecesOfAtMost64KiB) {
    std::vector<std::size_t> sizes;
    bool all_x = true;
    const int status = platform::run_process(
        {"/bin/sh", "-c", "head -c 204800 /dev/zero | tr '\\000' x"}, [&](const std::string& line) {
            sizes.push_back(line.size());
            // Gathered over all pieces, this also shows that no "\n" is added where the long line
            // is cut.
            all_x = all_x && line.find_first_not_of('x') == std::string::npos;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, 65536, 8192}));
    EXPECT_TRUE(all_x);
}

}  // namespace
