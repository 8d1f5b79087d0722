// Standard output as a pipe that nobody reads for a while: the threads that log go on, the lines
// beyond the queue's bound are dropped and counted, and the log area still gets every line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/standard_output.h"
#include "tests/support/event_loop.h"
#include "tests/support/poll.h"

namespace {

using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "standard_output_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// For the life of the object the process's standard output is a pipe that the test reads only
// from start_reading() on. Nothing may report on standard output meanwhile (a failed assertion
// would block on the full pipe): tests keep their checks until finish().
class UnreadStandardOutput {
  public:
    UnreadStandardOutput() {
        std::fflush(stdout);
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        read_end_ = ends[0];
        pipe_size_ = fcntl(ends[1], F_GETPIPE_SZ);
        saved_ = dup(STDOUT_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    }
    ~UnreadStandardOutput() { finish(); }
    UnreadStandardOutput(const UnreadStandardOutput&) = delete;
    UnreadStandardOutput& operator=(const UnreadStandardOutput&) = delete;

    bool ready() const { return read_end_ >= 0 && saved_ >= 0 && pipe_size_ > 0; }
    std::size_t pipe_size() const { return static_cast<std::size_t>(pipe_size_); }

    void start_reading() {
        if (reader_.joinable() || read_end_ < 0)
            return;
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t got = read(read_end_, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                text_.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }

    // Everything the program wrote, once every queued line is out; standard output is the
    // test's own again.
    std::string finish() {
        if (saved_ < 0)
            return text_;
        start_reading();
        flushed_ = core::flush_standard_output(1min);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        if (reader_.joinable())
            reader_.join();
        close(read_end_);
        read_end_ = -1;
        return text_;
    }
    bool flushed() const { return flushed_; }

  private:
    int read_end_ = -1;
    int saved_ = -1;
    int pipe_size_ = 0;
    std::thread reader_;
    std::string text_;
    bool flushed_ = false;
};

// The numbered line `i`, `length` bytes long.
std::string numbered_line(std::size_t i, std::size_t length) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(std::max(length, line.size()), '.');
    return line;
}

// Line `i` of `lines` logged one after the other from another thread; true once all are logged
// while nobody reads, within a generous deadline.
bool log_lines_unread(std::size_t lines, std::size_t length) {
    std::atomic<bool> done{false};
    std::thread logger([&] {
        for (std::size_t i = 0; i < lines; ++i)
            core::print_to_ui(numbered_line(i, length));
        done = true;
    });
    const bool finished = testing_support::pump_until([&] { return done.load(); }, 60s);
    logger.detach();  // finishes once the output is read, should it be stuck after all
    return finished;
}

struct StuckCase {
    const char* name;
    std::size_t lines;
    std::size_t length;  // of each line, without its line break
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckOutputTest : public ::testing::TestWithParam<StuckCase> {
  protected:
    void SetUp() override { application(); }
    void TearDown() override { core::detach_log_area(); }
};

TEST_P(StuckOutputTest, LinesBeyondTheBoundAreDroppedAndCountedWhileTheLoggerGoesOn) {
    const StuckCase& c = GetParam();
    std::optional<UnreadStandardOutput> out(std::in_place);
    ASSERT_TRUE(out->ready());
    const std::size_t pipe_size = out->pipe_size();
    const bool logged_all = log_lines_unread(c.lines, c.length);
    out->start_reading();
    const bool drained = core::flush_standard_output(1min);
    core::print_to_ui("after");
    const std::string text = out->finish();
    const bool flushed = out->flushed();
    out.reset();

    ASSERT_TRUE(logged_all) << "the logging thread waited for standard output";
    ASSERT_TRUE(drained);
    ASSERT_TRUE(flushed);
    // The lines in order; in each gap, once, the count of the lines left out there.
    std::istringstream lines(text);
    std::size_t next = 0;             // the next line number expected
    std::size_t shown = 0;            // lines that reached standard output
    std::size_t counts = 0;           // count lines
    std::optional<std::size_t> told;  // the count told since the last line, if any
    bool after_seen = false;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(after_seen) << "after 'after': " << line;
        if (line == "after") {
            after_seen = true;
            continue;
        }
        if (line.starts_with("Warning: Standard output was not being read: ")) {
            ASSERT_FALSE(told.has_value()) << "two counts in a row";
            const std::size_t n = std::stoul(line.substr(line.find(": ", 9) + 2));
            ASSERT_EQ(line, core::dropped_lines_text(n));
            told = n;
            ++counts;
            continue;
        }
        std::size_t number = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "line %zu", &number), 1) << line;
        ASSERT_EQ(line, numbered_line(number, c.length));
        ASSERT_GE(number, next) << "out of order";
        ASSERT_EQ(told.value_or(0), number - next) << "the count of the gap before line " << number;
        told.reset();
        next = number + 1;
        ++shown;
    }
    ASSERT_TRUE(after_seen);
    // The gap at the end was told before "after".
    EXPECT_EQ(told.value_or(0), c.lines - next);
    EXPECT_GE(counts, 1u);
    EXPECT_LT(shown, c.lines);
    // Held back at most: the queue's bound, one write under way and what the pipe took.
    const std::size_t with_break = c.length + 1;
    const std::size_t in_flight = pipe_size + core::kStandardOutputWriteBytes;
    EXPECT_LE(shown, core::kStandardOutputQueuedLines + in_flight / with_break + 2);
    EXPECT_LE(shown * with_break, core::kStandardOutputQueuedBytes + in_flight + 2 * with_break);
}

INSTANTIATE_TEST_SUITE_P(Cases, StuckOutputTest,
                         ::testing::Values(
                             // Short lines: the bound on the number of lines.
                             StuckCase{"ShortLines", 40000, 12},
                             // Long lines: the bound on the bytes.
                             StuckCase{"LongLines", 3000, 1000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An addon that floods its output while nobody reads fills the queue only in part: the program's
// own lines logged after the flood still go out, in order after the addon's lines that did.
TEST_F(StuckOutputTest, AnAddonsFloodLeavesRoomForTheProgramsOwnLines) {
    UnreadStandardOutput output;
    ASSERT_TRUE(output.ready());
    const std::size_t flood = core::kStandardOutputQueuedLines * 2;
    std::atomic<bool> done{false};
    std::thread logger([&] {
        for (std::size_t i = 0; i < flood; ++i)
            core::print_addon_output_to_ui(" Addon(flood): " + numbered_line(i, 10));
        for (int i = 0; i < 3; ++i)
            core::print_to_ui("the program's own line " + std::to_string(i));
        done = true;
    });
    const bool finished = testing_support::pump_until([&] { return done.load(); }, 60s);
    logger.detach();
    const std::string text = output.finish();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(output.flushed());
    std::istringstream lines(text);
    std::string line;
    std::size_t addon_lines = 0;
    std::vector<std::string> own;
    while (std::getline(lines, line)) {
        if (line.starts_with(" Addon(flood): "))
            ++addon_lines;
        else if (line.starts_with("the program's own line "))
            own.push_back(line);
    }
    EXPECT_LT(addon_lines, flood);  // the flood met the bound
    EXPECT_EQ(own, (std::vector<std::string>{"the program's own line 0", "the program's own line 1",
                                             "the program's own line 2"}));
}

TEST_F(StuckOutputTest, TheLogAreaGetsEveryLineWhileStandardOutputIsStuck) {
    constexpr std::size_t kLines = 3000;
    std::vector<std::string> area;
    core::attach_log_area([&](const std::string& m) { area.push_back(m); });
    std::optional<UnreadStandardOutput> out(std::in_place);
    ASSERT_TRUE(out->ready());
    const bool logged_all = log_lines_unread(kLines, 1000);
    const bool all_shown = testing_support::pump_until([&] { return area.size() == kLines; }, 60s);
    const std::string text = out->finish();
    out.reset();

    ASSERT_TRUE(logged_all);
    ASSERT_TRUE(all_shown) << area.size();
    for (std::size_t i = 0; i < kLines; ++i)
        ASSERT_EQ(area[i], numbered_line(i, 1000));
    // Standard output had to leave some out.
    EXPECT_NE(text.find("Warning: Standard output was not being read: "), std::string::npos);
}

}  // namespace
