// Timing of the macro executor: how closely pauses, holds and typing keep their durations, and how
// long a key press takes to reach an X client.
//
//   bench_macro [RECORDER_OUTPUT]
//
// The first figures use a keyboard that sends nothing. RECORDER_OUTPUT is the file to which a
// key recorder (tests/rig/key_recorder, started with "--monotonic") that has the focus on the
// display in DISPLAY writes its lines; with it, the XTest keyboard is measured as well.
// The executor's log goes to /dev/null; the figures go to standard output.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "macro/executor.h"
#include "macro/parse.h"
#include "platform/keyboard.h"
#include "platform/keyboard_base.h"
#include "tests/support/key_log.h"
#include "tests/support/recording_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

FILE* g_report = stdout;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// steady_clock is CLOCK_MONOTONIC, the clock the key recorder stamps its lines with.
double monotonic_now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

struct Stats {
    double median = 0;
    double p95 = 0;
    double min = 0;
    double max = 0;
};

// Nearest-rank percentiles.
Stats stats_of(std::vector<double> values) {
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        auto index = static_cast<std::size_t>(p * static_cast<double>(values.size()) + 0.999999);
        return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
    };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.min = values.front();
    s.max = values.back();
    return s;
}

// Which figure a row's goal limits.
enum class Goal { None, P95, Median };
constexpr double kTimingGoal = 0.005;   // p95 of a pause's or hold's error
constexpr double kLatencyGoal = 0.002;  // median of a key press's way to the X client

void report_row(const std::string& label, const std::vector<double>& seconds,
                Goal goal = Goal::None, double limit = 0) {
    const Stats s = stats_of(seconds);
    char verdict[64] = "";
    if (goal != Goal::None) {
        const double figure = goal == Goal::P95 ? s.p95 : s.median;
        std::snprintf(verdict, sizeof verdict, "  %s goal %s <= %.0f ms",
                      figure <= limit ? "meets" : "MISSES", goal == Goal::P95 ? "p95" : "median",
                      limit * 1e3);
    }
    std::fprintf(g_report,
                 "  %-26s n=%-3zu median %+8.2f ms  p95 %+8.2f ms  min %+7.2f  max %+7.2f%s\n",
                 label.c_str(), seconds.size(), s.median * 1e3, s.p95 * 1e3, s.min * 1e3,
                 s.max * 1e3, verdict);
    std::fflush(g_report);
}

// The context the figures are taken in: the program's, with the keyboard under test.
macro::Context g_context;

void use_keyboard(std::shared_ptr<platform::Keyboard> keyboard) {
    g_context.keyboard = std::move(keyboard);
}

// Runs a command as a macro thread begins it; the tree is made before the clock starts, as the
// program makes it when the profiles are read.
void run(const macro::NodePtr& tree) {
    macro::run(g_context, *tree);
}
void run(const std::string& command) {
    run(macro::parse_branch(command));
}

const double kDurations[] = {0.1, 0.25, 0.5, 1.0};
const std::string kText = "quick brown fox jump";  // 20 characters
constexpr double kTypingDelay = 0.06;

void bench_wait(int runs) {
    std::fprintf(g_report, "(a) wait:X, elapsed minus X (recording keyboard)\n");
    use_keyboard(std::make_shared<testing_support::RecordingKeyboard>());
    for (double x : kDurations) {
        std::vector<double> errors;
        const macro::NodePtr command = macro::parse_branch("wait:" + std::to_string(x));
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            run(command);
            errors.push_back(seconds_between(start, Clock::now()) - x);
        }
        report_row("wait:" + std::to_string(x).substr(0, 4), errors, Goal::P95, kTimingGoal);
    }
}

void bench_hold(int runs) {
    std::fprintf(g_report, "(b) hold:X:a, key down to key up minus X (recording keyboard)\n");
    auto keyboard = std::make_shared<testing_support::RecordingKeyboard>();
    use_keyboard(keyboard);
    for (double x : kDurations) {
        std::vector<double> errors;
        for (int i = 0; i < runs; ++i) {
            run("hold:" + std::to_string(x) + ":a");
            const auto events = keyboard->timeline();
            keyboard->take_events();
            if (events.size() == 2 && events[0].event == "down:a" && events[1].event == "up:a") {
                errors.push_back(
                    std::chrono::duration<double>(events[1].at - events[0].at).count() - x);
            }
        }
        report_row("hold:" + std::to_string(x).substr(0, 4) + ":a", errors, Goal::P95, kTimingGoal);
    }
}

// `last_hold` is how long the last character stays down (the backend's press time).
void bench_type(std::shared_ptr<platform::Keyboard> keyboard, const std::string& label, int runs,
                double last_hold) {
    use_keyboard(std::move(keyboard));
    std::vector<double> errors;
    const double expected = static_cast<double>(kText.size() - 1) * kTypingDelay + last_hold;
    const macro::NodePtr command = macro::parse_branch("type:" + kText);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run(command);
        errors.push_back(seconds_between(start, Clock::now()) - expected);
    }
    report_row(label, errors);
}

// The key recorder's lines, read as the file grows.
class RecorderLog {
  public:
    explicit RecorderLog(const std::string& path) : in_(path) {}
    bool good() const { return static_cast<bool>(in_); }

    struct Line {
        bool press = false;
        unsigned long x_time = 0;
        std::string sym;
        double received = 0;  // CLOCK_MONOTONIC seconds
    };

    // The next press or release line; none when `deadline` passes first.
    bool next(Line& line, std::chrono::milliseconds deadline) {
        const auto end = Clock::now() + deadline;
        for (;;) {
            std::string text;
            while (read_line(text)) {
                const auto keys = testing_support::parse_key_log(text);
                if (keys.empty())
                    continue;
                line.press = keys[0].press;
                line.x_time = keys[0].time;
                line.sym = keys[0].sym;
                line.received = keys[0].monotonic;
                return true;
            }
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(200us);
        }
    }

  private:
    bool read_line(std::string& text) {
        char c = 0;
        while (in_.get(c)) {
            if (c == '\n') {
                text = std::exchange(pending_, {});
                return true;
            }
            pending_ += c;
        }
        in_.clear();  // at the end for now; the file grows
        return false;
    }

    std::ifstream in_;
    std::string pending_;
};

// Waits for the recorder's next event of `sym` of the given kind, skipping others.
bool await(RecorderLog& log, bool press, const std::string& sym, RecorderLog::Line& line) {
    while (log.next(line, 5s)) {
        if (line.press == press && line.sym == sym)
            return true;
    }
    std::fprintf(g_report, "  the recorder did not report %s %s\n", press ? "press" : "release",
                 sym.c_str());
    return false;
}

void bench_x11(const std::string& recorder_output, int hold_runs, int type_runs, int latency_runs) {
    RecorderLog log(recorder_output);
    if (!log.good()) {
        std::fprintf(g_report, "cannot read %s\n", recorder_output.c_str());
        return;
    }
    std::shared_ptr<platform::Keyboard> keyboard;
    try {
        keyboard = platform::make_system_keyboard();
    } catch (const platform::KeyboardError& e) {
        std::fprintf(g_report, "no XTest keyboard: %s\n", e.what());
        return;
    }
    use_keyboard(keyboard);
    RecorderLog::Line line;

    std::fprintf(g_report,
                 "(b) hold:X:a, X KeyPress to KeyRelease time minus X (XTest, 1 ms "
                 "X timestamps)\n");
    for (double x : kDurations) {
        std::vector<double> errors;
        for (int i = 0; i < hold_runs; ++i) {
            run("hold:" + std::to_string(x) + ":a");
            RecorderLog::Line down;
            if (!await(log, true, "a", down) || !await(log, false, "a", line))
                return;
            errors.push_back(static_cast<double>(line.x_time - down.x_time) / 1e3 - x);
        }
        report_row("hold:" + std::to_string(x).substr(0, 4) + ":a", errors, Goal::P95, kTimingGoal);
    }

    std::fprintf(g_report, "(c) type: of 20 characters, elapsed minus 19 x 0.06 s (XTest)\n");
    bench_type(keyboard, "XTest keyboard", type_runs, platform::kPressHoldMs / 1000.0);
    // Let the recorder catch up, then skip what it got.
    keyboard->press("pause");
    if (!await(log, false, "Pause", line))
        return;

    std::fprintf(g_report,
                 "(d) run of the parsed \"a\" to KeyPress read by the X client (XTest)\n");
    const macro::NodePtr a = macro::parse_branch("a");
    std::vector<double> to_press;
    std::vector<double> call_time;
    constexpr int kWarmUp = 3;
    for (int i = 0; i < kWarmUp + latency_runs; ++i) {
        const double start = monotonic_now();
        run(a);
        const double returned = monotonic_now();
        RecorderLog::Line press;
        if (!await(log, true, "a", press) || !await(log, false, "a", line))
            return;
        if (i >= kWarmUp) {
            to_press.push_back(press.received - start);
            call_time.push_back(returned - start);
        }
    }
    report_row("call to KeyPress", to_press, Goal::Median, kLatencyGoal);
    report_row("whole call (30 ms press)", call_time);
}

}  // namespace

int main(int argc, char** argv) {
    // The executor logs every step to standard output; the figures keep the real one.
    const int report_fd = dup(STDOUT_FILENO);
    g_report = fdopen(report_fd, "w");
    const int null_fd = open("/dev/null", O_WRONLY);
    if (g_report == nullptr || null_fd < 0) {
        std::perror("bench_macro");
        return 1;
    }
    std::fflush(stdout);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);

    core::reset_state();
    std::fprintf(g_report,
                 "Goals: p95 timing error <= 5 ms (the executor sleeps in 0.1 s slices "
                 "and sleeps the remainder exactly);\n"
                 "       key press to X client: median <= 2 ms (the KeyPress goes out "
                 "at the start of the %d ms press).\n",
                 platform::kPressHoldMs);
    bench_wait(20);
    bench_hold(20);
    std::fprintf(g_report,
                 "(c) type: of 20 characters, elapsed minus 19 x 0.06 s = %.2f s and the last "
                 "character's press time\n",
                 static_cast<double>(kText.size() - 1) * kTypingDelay);
    bench_type(std::make_shared<testing_support::RecordingKeyboard>(), "recording keyboard", 10,
               0.0);
    if (argc > 1) {
        bench_x11(argv[1], 10, 10, 50);
    } else {
        std::fprintf(g_report, "(no key recorder output given: XTest figures skipped)\n");
    }
    use_keyboard(nullptr);
    std::fclose(g_report);
    return 0;
}
