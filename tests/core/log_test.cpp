#include <gtest/gtest.h>

#include <QCoreApplication>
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

namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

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
        app::detach_log_area();
        QCoreApplication::processEvents();
    }
};

TEST_F(LogTest, WritesEachMessageAndALineBreakToStandardOutput) {
    ::testing::internal::CaptureStdout();
    app::print_to_ui(" 🎮 Executing: ctrl+s");
    app::print_to_ui("\n🔔 File change detected: profiles.ini. Reloading configuration...");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              " 🎮 Executing: ctrl+s\n\n🔔 File change detected: profiles.ini. Reloading "
              "configuration...\n");
}

TEST_F(LogTest, MessagesBeforeTheLogAreaExistsNeverReachIt) {
    ::testing::internal::CaptureStdout();
    app::print_to_ui("early");
    std::vector<std::string> area;
    app::attach_log_area([&](const std::string& m) { area.push_back(m); });
    app::print_to_ui("late");
    ASSERT_TRUE(pump_until([&] { return !area.empty(); }));
    QCoreApplication::processEvents();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(area, std::vector<std::string>{"late"});
}

TEST_F(LogTest, LinesFromOtherThreadsAreAppendedOnTheUiThreadInTheirOrder) {
    ::testing::internal::CaptureStdout();
    std::vector<std::string> area;
    std::atomic<bool> wrong_thread{false};
    app::attach_log_area([&](const std::string& m) {
        if (QThread::currentThread() != qt_app().thread())
            wrong_thread = true;
        area.push_back(m);
    });
    std::thread worker([] {
        for (int i = 0; i < 200; ++i)
            app::print_to_ui("line " + std::to_string(i));
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return area.size() == 200; }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(wrong_thread);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(area[static_cast<std::size_t>(i)], "line " + std::to_string(i));
}

TEST_F(LogTest, PostRunsTasksOnTheUiThreadAfterTheirDelay) {
    std::vector<int> order;
    auto posted_at = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point delayed_ran_at;
    std::thread poster([&] {
        app::post_to_ui(200, [&] {
            order.push_back(200);
            delayed_ran_at = std::chrono::steady_clock::now();
        });
        app::post_to_ui(0, [&] { order.push_back(0); });
        app::post_to_ui(0, [&] { order.push_back(1); });
    });
    poster.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 200}));
    // The delay is a lower bound.
    EXPECT_GE(delayed_ran_at - posted_at, 190ms);
}

TEST_F(LogTest, ErrorBoxHookReceivesTitleAndText) {
    std::vector<std::pair<std::string, std::string>> boxes;
    app::set_error_box_hook([&](const std::string& title, const std::string& text) {
        boxes.emplace_back(title, text);
    });
    app::show_error_box("Reload Error", "Could not reload profiles.ini. Check the file syntax.");
    app::set_error_box_hook(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Reload Error");
    EXPECT_EQ(boxes[0].second, "Could not reload profiles.ini. Check the file syntax.");
}

}  // namespace
