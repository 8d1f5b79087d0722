// The error box on a real display with a window manager: a box that comes from a background event
// leaves the keyboard focus with the program the user is in, even when that program took the
// focus a moment before the box and the toolkit still believes the program's own window is active.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error_box.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/x11_tools.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::RunningProgram;

QApplication& application() {
    static int argc = 1;
    static char name[] = "error_box_x11_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the toolkit's own clean-up at exit must not meet a display that is gone.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// What the display showed while the box was up.
struct BoxSeen {
    bool mapped = false;
    std::string focused;
};

// Raises the box and, from inside its event loop, waits until the window manager has mapped it
// and decided on the focus, notes the focused window and closes the box.
BoxSeen raise_box(app::BoxOrigin origin) {
    BoxSeen seen;
    QTimer::singleShot(0, [&seen] {
        const auto box = testing_support::wait_for_window(getpid(), "Reload Error", 30s);
        seen.mapped = box.has_value() && testing_support::window_manager_round_trip(30s);
        seen.focused = testing_support::focused_window();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "error_box")
                widget->close();
        }
    });
    app::show_error_box("Reload Error", "Could not reload profiles.ini. Check the file syntax.", {},
                        origin);
    return seen;
}

class ErrorBoxOnDisplay : public testing::Test {
  protected:
    void SetUp() override {
        application();
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle("Brenvale");
        window_->resize(300, 200);
        window_->show();
        // The program's window is active, as far as the toolkit and the X server know.
        ASSERT_TRUE(testing_support::poll_until(
            [&] {
                QApplication::processEvents();
                return QApplication::activeWindow() == window_.get() &&
                       testing_support::focused_window() == own_window();
            },
            30s, 20ms));
    }

    std::string own_window() const { return std::to_string(window_->winId()); }

    std::unique_ptr<QWidget> window_;
};

TEST_F(ErrorBoxOnDisplay, ABackgroundBoxRightAfterAGameTookTheFocusLeavesItThere) {
    // A game takes the focus. The program handles no event meanwhile, so the toolkit has not
    // seen the focus go: for it, the program's window is still the active one.
    RunningProgram game(KEY_RECORDER_PATH, {"120"});
    ASSERT_TRUE(game.wait_for_output("ready\n", 20s)) << game.errors();
    const std::string game_window = testing_support::focused_window();
    ASSERT_NE(game_window, own_window());
    ASSERT_EQ(QApplication::activeWindow(), window_.get());

    // At once, a save of the profiles file fails.
    const BoxSeen seen = raise_box(app::BoxOrigin::background);

    ASSERT_TRUE(seen.mapped);
    EXPECT_EQ(seen.focused, game_window);
    EXPECT_THAT(game.output(), Not(HasSubstr("focus-lost")));
}

TEST_F(ErrorBoxOnDisplay, ABackgroundBoxLeavesTheFocusWithTheProgramsOwnWindowToo) {
    const BoxSeen seen = raise_box(app::BoxOrigin::background);
    ASSERT_TRUE(seen.mapped);
    EXPECT_EQ(seen.focused, own_window());
}

TEST_F(ErrorBoxOnDisplay, ABoxTheUserCausedTakesTheFocus) {
    const BoxSeen seen = raise_box(app::BoxOrigin::user);
    ASSERT_TRUE(seen.mapped);
    EXPECT_NE(seen.focused, own_window());
}

}  // namespace
