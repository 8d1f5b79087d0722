#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/error_box.h"
#include "core/log.h"
#include "core/post.h"
#include "tests/support/event_loop.h"
#include "tests/support/standard_output_capture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

// Qt allows one application object and keeps referring to argc and argv, so all three are static.
// The object is not deleted, which avoids tearing Qt down during static destruction. The first
// call decides which thread is the UI thread; SetUp makes it on the test's own thread.
QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { qt_app(); }
    void TearDown() override {
        core::detach_log_area();
        QCoreApplication::processEvents();
    }
};

TEST_F(LogTest, WritesEachMessageAndALineBreakToStandardOutput) {
    ::testing::internal::CaptureStdout();
    core::print_to_ui(" 🎮 Executing: ctrl+s");
    core::print_to_ui("\n🔔 File change detected: profiles.ini. Reloading configuration...");
    EXPECT_EQ(testing_support::captured_standard_output(),
              " 🎮 Executing: ctrl+s\n\n🔔 File change detected: profiles.ini. Reloading "
              "configuration...\n");
}

TEST_F(LogTest, MessagesBeforeTheLogAreaExistsNeverReachIt) {
    ::testing::internal::CaptureStdout();
    core::print_to_ui("early");
    std::vector<std::string> area;
    core::attach_log_area([&](const std::string& m) { area.push_back(m); });
    core::print_to_ui("late");
    ASSERT_TRUE(pump_until([&] { return !area.empty(); }));
    QCoreApplication::processEvents();
    testing_support::captured_standard_output();
    EXPECT_EQ(area, std::vector<std::string>{"late"});
}

TEST_F(LogTest, LinesFromOtherThreadsAreAppendedOnTheUiThreadInTheirOrder) {
    ::testing::internal::CaptureStdout();
    std::vector<std::string> area;
    std::atomic<bool> wrong_thread{false};
    core::attach_log_area([&](const std::string& m) {
        if (QThread::currentThread() != qt_app().thread())
            wrong_thread = true;
        area.push_back(m);
    });
    std::thread worker([] {
        for (int i = 0; i < 200; ++i)
            core::print_to_ui("line " + std::to_string(i));
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return area.size() == 200; }));
    testing_support::captured_standard_output();
    EXPECT_FALSE(wrong_thread);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(area[static_cast<std::size_t>(i)], "line " + std::to_string(i));
}

TEST_F(LogTest, PostRunsTasksOnTheUiThreadAfterTheirDelay) {
    std::vector<int> order;
    auto posted_at = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point delayed_ran_at;
    std::thread poster([&] {
        core::post_to_ui(200, [&] {
            order.push_back(200);
            delayed_ran_at = std::chrono::steady_clock::now();
        });
        core::post_to_ui(0, [&] { order.push_back(0); });
        core::post_to_ui(0, [&] { order.push_back(1); });
    });
    poster.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 200}));
    // The delay is a lower bound.
    EXPECT_GE(delayed_ran_at - posted_at, 190ms);
}

TEST_F(LogTest, ErrorBoxHookReceivesTitleAndText) {
    std::vector<std::pair<std::string, std::string>> boxes;
    core::set_error_box_hook([&](const std::string& title, const std::string& text) {
        boxes.emplace_back(title, text);
    });
    core::show_error_box("Reload Error", "Could not reload profiles.ini. Check the file syntax.");
    core::set_error_box_hook(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Reload Error");
    EXPECT_EQ(boxes[0].second, "Could not reload profiles.ini. Check the file syntax.");
}

// Counts the tasks posted to the UI thread (each is one queued call to the application object).
class TaskCounter : public QObject {
  public:
    TaskCounter() { qt_app().installEventFilter(this); }
    ~TaskCounter() override { qt_app().removeEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &qt_app() && event->type() == QEvent::MetaCall)
            ++count;
        // False lets the event go on to the application object; true would swallow the posted
        // tasks, and no line would arrive.
        return false;
    }
};

TEST_F(LogTest, AFloodOfLinesReachesTheLogAreaInOrderInFewBoundedBatches) {
    ::testing::internal::CaptureStdout();
    constexpr int kLines = 5000;
    std::vector<std::string> area;
    core::attach_log_area([&](const std::string& m) { area.push_back(m); });
    TaskCounter tasks;
    std::thread worker([] {
        for (int i = 0; i < kLines; ++i)
            core::print_to_ui("line " + std::to_string(i));
    });
    worker.join();
    // A task posted after the flood gets its turn before the whole flood is appended.
    std::size_t appended_when_marker_ran = 0;
    bool marker_ran = false;
    core::post_to_ui(0, [&] {
        appended_when_marker_ran = area.size();
        marker_ran = true;
    });
    ASSERT_TRUE(pump_until([&] { return marker_ran && area.size() == kLines; }));
    const std::string out = testing_support::captured_standard_output();
    EXPECT_LT(appended_when_marker_ran, static_cast<std::size_t>(kLines));
    // Far fewer UI tasks than lines (the marker is one of them).
    EXPECT_LE(tasks.count, kLines / 100);
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(area[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    EXPECT_EQ(out.size(), [] {
        std::size_t size = 0;
        for (int i = 0; i < kLines; ++i)
            size += ("line " + std::to_string(i) + "\n").size();
        return size;
    }());
}

struct CutCase {
    const char* name;
    std::string message;
    std::string shown;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class LogAreaTextTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LogAreaTextTest, LongMessagesAreCutWithAMarkSayingHowMuchIsLeftOut) {
    EXPECT_EQ(core::log_area_text(GetParam().message), GetParam().shown);
}

const std::string kLimit(core::kLogAreaMessageChars, 'x');
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogAreaTextTest,
    ::testing::Values(CutCase{"Short", "Listening...", "Listening..."}, CutCase{"Empty", "", ""},
                      CutCase{"AtTheLimit", kLimit, kLimit},
                      CutCase{"OneOver", kLimit + "y", kLimit + "… [1 more characters]"},
                      CutCase{"ManyOver", kLimit + std::string(123456, 'y'),
                              kLimit + "… [123456 more characters]"},
                      // Characters, not bytes: a cut never splits one.
                      CutCase{"MultiByte", repeat("é", core::kLogAreaMessageChars + 3),
                              repeat("é", core::kLogAreaMessageChars) + "… [3 more characters]"},
                      CutCase{"LineBreaksCount", repeat("a\n", core::kLogAreaMessageChars),
                              repeat("a\n", core::kLogAreaMessageChars / 2) + "… [" +
                                  std::to_string(core::kLogAreaMessageChars) +
                                  " more characters]"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LogTest, AHugeMessageGoesWholeToStandardOutputAndCutToTheLogArea) {
    const std::string huge(8 * 1024 * 1024, 'z');
    std::vector<std::string> area;
    core::attach_log_area([&](const std::string& m) { area.push_back(m); });
    ::testing::internal::CaptureStdout();
    core::print_to_ui(huge);
    core::print_to_ui("after");
    ASSERT_TRUE(pump_until([&] { return area.size() == 2; }));
    EXPECT_EQ(testing_support::captured_standard_output(), huge + "\nafter\n");
    EXPECT_EQ(area[0], core::log_area_text(huge));
    EXPECT_EQ(
        area[0].substr(core::kLogAreaMessageChars),
        "… [" + std::to_string(huge.size() - core::kLogAreaMessageChars) + " more characters]");
    EXPECT_EQ(area[1], "after");
}

// A block's lines stay together on standard output and in the log area while other threads log
// single lines and blocks of their own.
TEST_F(LogTest, ABlocksLinesAreNeverSplitByAnotherThreadsLines) {
    std::vector<std::string> area;
    core::attach_log_area([&](const std::string& m) { area.push_back(m); });
    ::testing::internal::CaptureStdout();
    constexpr int kRounds = 300;
    auto log_blocks = [](const std::string& who) {
        for (int i = 0; i < kRounds; ++i) {
            core::LogBlock block;
            core::print_to_ui(who + " first " + std::to_string(i));
            {
                core::LogBlock nested;
                core::print_to_ui(who + " middle " + std::to_string(i));
            }
            core::print_to_ui(who + " last " + std::to_string(i));
        }
    };
    std::thread a(log_blocks, "a");
    std::thread b(log_blocks, "b");
    std::thread single([] {
        for (int i = 0; i < kRounds; ++i)
            core::print_to_ui("single " + std::to_string(i));
    });
    a.join();
    b.join();
    single.join();
    const std::string out = testing_support::captured_standard_output();
    ASSERT_TRUE(pump_until([&] { return area.size() == 7u * kRounds; }));

    std::vector<std::string> printed;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        printed.push_back(out.substr(at, end - at));
    for (const auto* lines : {&printed, &area}) {
        ASSERT_EQ(lines->size(), 7u * kRounds);
        for (std::size_t i = 0; i < lines->size(); ++i) {
            const std::string& line = (*lines)[i];
            const auto space = line.find(' ');
            if (line.compare(space + 1, 5, "first") != 0)
                continue;
            const std::string who = line.substr(0, space);
            const std::string round = line.substr(line.rfind(' '));
            ASSERT_LT(i + 2, lines->size());
            EXPECT_EQ((*lines)[i + 1], who + " middle" + round);
            EXPECT_EQ((*lines)[i + 2], who + " last" + round);
        }
    }
}

}  // namespace
