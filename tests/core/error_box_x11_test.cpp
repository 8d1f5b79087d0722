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
    std::string owner;          // the window the box is transient for
    bool modal_widget = false;  // a modal widget was active
};

// Raises the box, waits until the window manager has mapped it and decided on the focus, notes
// the focused window and the window the box belongs to, and closes the box. A box of the user's
// origin waits for its OK, so this runs from inside its event loop; a background box returns at
// once and is looked at afterwards.
BoxSeen raise_box(core::BoxOrigin origin) {
    BoxSeen seen;
    const auto look_and_close = [&seen](core::BoxOrigin shown) {
        const auto box = testing_support::wait_for_window(getpid(), "Reload Error", 30s);
        seen.mapped = box.has_value() && testing_support::window_manager_round_trip(30s);
        seen.focused = testing_support::focused_window();
        if (box)
            seen.owner = testing_support::transient_for(*box);
        seen.modal_widget = QApplication::activeModalWidget() != nullptr;
        if (shown == core::BoxOrigin::background) {
            core::close_error_box("Reload Error");
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "error_box")
                widget->close();
        }
    };
    if (origin == core::BoxOrigin::user)
        QTimer::singleShot(0, [&] { look_and_close(origin); });
    core::show_error_box("Reload Error", "Could not reload profiles.ini. Check the file syntax.",
                         {}, origin);
    if (origin == core::BoxOrigin::background) {
        // Hands the box's requests to the X server.
        QApplication::processEvents();
        look_and_close(origin);
    }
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
        // The program's main window owns the boxes of background events.
        core::set_error_box_owner(window_.get());
        // The program's window is active, as far as the toolkit and the X server know.
        ASSERT_TRUE(testing_support::poll_until(
            [&] {
                QApplication::processEvents();
                return QApplication::activeWindow() == window_.get() &&
                       testing_support::focused_window() == own_window();
            },
            30s, 20ms));
    }

    void TearDown() override { core::set_error_box_owner(nullptr); }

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
    const BoxSeen seen = raise_box(core::BoxOrigin::background);

    ASSERT_TRUE(seen.mapped);
    EXPECT_EQ(seen.focused, game_window);
    EXPECT_THAT(game.output(), Not(HasSubstr("focus-lost")));
}

TEST_F(ErrorBoxOnDisplay, ABackgroundBoxLeavesTheFocusWithTheProgramsOwnWindowToo) {
    const BoxSeen seen = raise_box(core::BoxOrigin::background);
    ASSERT_TRUE(seen.mapped);
    EXPECT_EQ(seen.focused, own_window());
    // It stands above the program's window, which it does not block.
    EXPECT_EQ(seen.owner, own_window());
    EXPECT_FALSE(seen.modal_widget);
}

TEST_F(ErrorBoxOnDisplay, ABoxTheUserCausedTakesTheFocus) {
    const BoxSeen seen = raise_box(core::BoxOrigin::user);
    ASSERT_TRUE(seen.mapped);
    EXPECT_NE(seen.focused, own_window());
    EXPECT_TRUE(seen.modal_widget);
}

}  // namespace
