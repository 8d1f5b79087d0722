// The main window with the real shared state, settings file, message log and listener control:
// the start profile, the log area, the buffer size drop-down, the debounce slider, the buttons,
// the maker link and the close handling.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <cmath>
#include <ostream>
#include <string>

#include "core/log.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/state.h"
#include "listener/listening.h"
#include "profiles/activation.h"
#include "tests/support/standard_output_capture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/dialogs.h"
#include "ui/settings_controls.h"
#include "ui/widgets_util.h"

namespace {

using namespace ui_testing;
using testing::HasSubstr;

// A lookup that finds nothing records a non-fatal failure with the widget's name and returns null.
// Callers that use the result straight away therefore depend on the object name matching the one
// the window gives its child.
template <typename T>
T* widget(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no widget " << name;
    return found;
}

// Each helper looks its widget up anew through `window`, so they work only after open_window().
// Keeping them as lookups rather than stored pointers means a test never holds a widget of a
// window that is not open yet.
class MainWindowTest : public UiTest {
  protected:
    QComboBox* buffer_size() { return widget<QComboBox>(window.get(), "buffer_size"); }
    QSlider* slider() { return widget<QSlider>(window.get(), "debounce_slider"); }
    QPlainTextEdit* log_area() { return widget<QPlainTextEdit>(window.get(), "log_area"); }
    QPushButton* button(const char* name) { return widget<QPushButton>(window.get(), name); }
    // Reads the label beside the slider, not the slider itself, so a test sees the number the user
    // reads. FirstShowTest compares the two.
    QString slider_text() { return widget<QLabel>(window.get(), "debounce_value")->text(); }
};

// --- Start profile ------------------------------------------------------------------------------

struct StartProfileCase {
    const char* name;
    // False opens the window with an empty ProfileSet instead of example_profiles().
    bool with_profiles;
    const char* stored;  // ACTIVE_PROFILE_NAME from the settings file
    // The name expected after opening. It differs from `stored` whenever the stored name is not in
    // the profile set.
    const char* active;
    // The active profile's phrases as the text of a JSON array, in profile order; "[]" when no
    // profile is active.
    const char* grammar;
};

// GoogleTest finds this function by the parameter's type and uses it in failure messages. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const StartProfileCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface is mixed in instead of deriving from TestWithParam, because MainWindowTest
// already brings the testing::Test base and a second one would make the class ambiguous.
class StartProfileTest : public MainWindowTest,
                         public ::testing::WithParamInterface<StartProfileCase> {};

TEST_P(StartProfileTest, ActivatesTheStoredProfileOrTheFirstWithoutSavingOrLogging) {
    const auto& c = GetParam();
    // The name has to be in place before open_window(), since opening is the moment the start
    // profile is chosen.
    core::ACTIVE_PROFILE_NAME.store(c.stored);
    const core::ProfileSet profiles = c.with_profiles ? example_profiles() : core::ProfileSet{};
    open_window(profiles);

    // Opening also publishes the given profiles as the shared set, unchanged and in the same
    // order.
    EXPECT_EQ(*core::MACROS_DATA.load(), profiles);
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), c.active);
    EXPECT_EQ(core::GRAMMAR_STRING.get(), c.grammar);
    EXPECT_EQ(widget<QLabel>(window.get(), "active_profile_label")->text().toStdString(),
              std::string("Active Profile: ") + c.active);
    EXPECT_TRUE(core::main_window_exists);
    // Choosing a start profile is not a user's choice. When "Racing" is gone and "Space Trader"
    // becomes active, only the state in memory changes: no settings file is written and no line is
    // logged.
    EXPECT_FALSE(settings_saved());
    EXPECT_TRUE(log().empty()) << log_dump();
}

// "Racing" is not among the example profiles and "NO PROFILE" names none, so both fall back to the
// first profile, "Space Trader". With an empty set there is no first profile, which leaves "NO
// PROFILE" and an empty grammar. The lambda turns `name` into the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartProfileTest,
    ::testing::Values(StartProfileCase{"StoredProfile", true, "Text Editor", "Text Editor",
                                       R"(["save it", "undo that"])"},
                      StartProfileCase{"StoredProfileGone", true, "Racing", "Space Trader",
                                       R"(["jump", "reload", "map"])"},
                      StartProfileCase{"NothingStored", true, "NO PROFILE", "Space Trader",
                                       R"(["jump", "reload", "map"])"},
                      StartProfileCase{"NoProfiles", false, "Racing", "NO PROFILE", "[]"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The activation comes from outside the window, through the profiles code. The label is checked
// without running the event loop, so it has to be updated before activate_profile() returns.
TEST_F(MainWindowTest, TheActiveProfileLabelFollowsLaterActivations) {
    open_window();
    profiles::activate_profile("Text Editor");
    EXPECT_EQ(widget<QLabel>(window.get(), "active_profile_label")->text(),
              "Active Profile: Text Editor");
}

// --- Log area -----------------------------------------------------------------------------------

TEST_F(MainWindowTest, LogLinesAppearInOrderWithTheLastLineInView) {
    core::print_to_ui("before the window");
    open_window();
    QPlainTextEdit* area = log_area();
    window->show();
    ::testing::internal::CaptureStdout();
    // Far more lines than the area can show at once, so the scroll bar gets a range to work with.
    for (int i = 1; i <= 200; ++i)
        core::print_to_ui("line " + std::to_string(i));
    // One message with a line break fills two lines of the area: 200 + 2 = 202, with the halves at
    // indexes 200 and 201.
    core::print_to_ui("first half\nsecond half");
    // Ends the capture begun before the loop and drops its text, so that whatever the printing
    // wrote to standard output stays out of the test's own output.
    testing_support::captured_standard_output();
    // The area is read only after the posted tasks have run, as lines may still be waiting in the
    // event loop until then.
    drain_posted_tasks();

    const QStringList lines = area->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 202);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines[199], "line 200");
    EXPECT_EQ(lines[200], "first half");
    EXPECT_EQ(lines[201], "second half");
    // Without a range the next check would compare 0 with 0 and pass even if the area never
    // scrolled.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
    EXPECT_TRUE(area->isReadOnly());

    // Scrolled up by the user, the log still brings the newest line into view.
    area->verticalScrollBar()->setValue(0);
    core::print_to_ui("newest");
    drain_posted_tasks();
    EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
}

TEST_F(MainWindowTest, TheLogAreaKeepsTheNewestTenThousandLines) {
    open_window();
    QPlainTextEdit* area = log_area();
    ::testing::internal::CaptureStdout();
    for (int i = 1; i <= 10050; ++i)
        core::print_to_ui("line " + std::to_string(i));
    testing_support::captured_standard_output();
    drain_posted_tasks();
    const QStringList lines = area->toPlainText().split('\n');
    // Fatal on a wrong count, so that front() and back() are not called on a list that may be
    // empty.
    ASSERT_EQ(lines.size(), 10000);
    EXPECT_EQ(lines.front(), "line 51");
    EXPECT_EQ(lines.back(), "line 10050");
}

TEST_F(MainWindowTest, TheLogAreaShowsSixtyCharactersByFifteenLines) {
    open_window();
    // The window at the size it asks for (the test screen is smaller than a desktop's).
    window->resize(window->sizeHint());
    // Shown before the lines arrive, because line wrapping and the scroll bar depend on the real
    // width of the viewport.
    window->show();
    QPlainTextEdit* area = log_area();
    ::testing::internal::CaptureStdout();
    // Forty lines are more than the fifteen that fit, which forces the scroll bar to appear and
    // take its share of the width before wrapping is measured.
    for (int i = 1; i <= 40; ++i)
        core::print_to_ui("line " + std::to_string(i));
    // These two lines bracket the width: 60 characters must fit on one row, while 90 must wrap
    // exactly once. An area narrower than 60 would break the first, one of 90 or more the second.
    core::print_to_ui(std::string(60, 'x'));
    core::print_to_ui(std::string(90, 'y'));
    testing_support::captured_standard_output();
    drain_posted_tasks();
    // Lets the pending layout and resize events run, so the geometry read below is final.
    QApplication::processEvents();

    // With the scroll bar showing, sixty characters still fit on a line.
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    // Each log line is a text block of its own, so the last block is the line of 90 and the one
    // before it the line of 60. lineCount() gives the rows a block takes after wrapping.
    const QTextBlock last = area->document()->lastBlock();
    ASSERT_NE(last.layout(), nullptr);
    EXPECT_EQ(last.previous().layout()->lineCount(), 1);
    EXPECT_EQ(last.layout()->lineCount(), 2);
    // Whole rows only, as the integer division drops a partial one. Fifteen are required; a
    // sixteenth is tolerated, since margins and rounding can leave room for it.
    const int rows = area->viewport()->height() / area->fontMetrics().lineSpacing();
    EXPECT_GE(rows, 15);
    EXPECT_LE(rows, 16);
}

TEST_F(MainWindowTest, TheLogAreaGrowsWithTheWindow) {
    open_window();
    window->resize(window->sizeHint());
    window->show();
    QApplication::processEvents();
    QPlainTextEdit* area = log_area();
    // Both sizes are remembered because the later checks are relative to them: the area's growth,
    // and its return to exactly this size.
    const QSize first = area->size();
    const QSize window_first = window->size();
    // At first the size it asks for: 60 characters by 15 lines.
    EXPECT_EQ(first, area->sizeHint());

    window->resize(window_first + QSize(300, 400));
    QApplication::processEvents();
    // Every pixel the window gained goes to the log area.
    EXPECT_EQ(area->size(), first + QSize(300, 400));
    const int rows = area->viewport()->height() / area->fontMetrics().lineSpacing();
    // The 400 extra pixels must turn into visible rows. With a line spacing of 16 pixels that is
    // 15 + 25 - 1 = 39 rows or more; the one taken off is slack.
    EXPECT_GE(rows, 15 + 400 / area->fontMetrics().lineSpacing() - 1);

    // Back at the size it asks for, it is as it was.
    window->resize(window_first);
    // Growing must not raise the area's minimum or leave it stretched, or the old window size
    // would not give back the old area size.
    QApplication::processEvents();
    EXPECT_EQ(area->size(), first);
}

// --- Buffer size --------------------------------------------------------------------------------

struct BufferCase {
    const char* name;
    // Whether a listener is running when the choice is made; a restart is expected only then.
    bool listening;
    // The bare number of frames. The test also parses it with std::stoi to get the expected size,
    // so it must not carry the milliseconds.
    const char* choice;
    const char* shown;  // the drop-down's text for the choice
    bool applied;       // set, saved, logged (and restarted when listening)
};

void PrintTo(const BufferCase& c, std::ostream* os) {
    *os << c.name;
}

class BufferSizeTest : public MainWindowTest, public ::testing::WithParamInterface<BufferCase> {};

// A choice equal to the size in force ends at the early return with everything untouched. A new
// size has to be in force, shown, saved and logged, and only a running listener is stopped and
// started again.
TEST_P(BufferSizeTest, AChoiceAppliesOnlyANewSizeAndRestartsOnlyARunningListener) {
    const auto& c = GetParam();
    open_window();
    EXPECT_EQ(ui::shown_text(buffer_size()), "4096 → 256 ms");
    if (c.listening)
        start_listening();

    choose(buffer_size(), c.choice);
    // The stopping and starting of the listener goes on in the event loop, so the log is complete
    // only after the posted tasks have run.
    drain_posted_tasks();

    const int expected = c.applied ? std::stoi(c.choice) : 4096;
    EXPECT_EQ(core::frames_per_buffer.load(), expected);
    EXPECT_EQ(ui::shown_text(buffer_size()).toStdString(), c.shown);
    if (!c.applied) {
        EXPECT_FALSE(settings_saved());
        EXPECT_TRUE(log().empty()) << log_dump();
        // Choosing the same size must not disturb the listener, whichever state it was in.
        EXPECT_EQ(core::is_listening.load(), c.listening);
        return;
    }
    ASSERT_TRUE(settings_saved());
    // The whole file is compared with the text made from the current state, which shows that
    // saving the size left the other settings consistent with memory.
    EXPECT_EQ(settings_text(), core::settings_file_text());
    EXPECT_THAT(settings_text(), HasSubstr("\"buffer_size\": " + std::to_string(expected)));
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "Latency set. New Buffer Size: " + std::to_string(expected));
    if (c.listening) {
        // The one line before the listener's own stop lines is the "Latency set" line checked
        // above.
        EXPECT_TRUE(stop_lines_logged(1)) << log_dump();
        // The restart's start is refused here, as there is no speech model. The listener therefore
        // ends up stopped, and the attempt to start is recognized by its log line instead.
        EXPECT_FALSE(core::is_listening);
        EXPECT_TRUE(restart_start_seen()) << log_dump();
    } else {
        EXPECT_EQ(log().size(), 1u) << log_dump();
        EXPECT_FALSE(stop_lines_logged()) << log_dump();
    }
}

// 4096 is the size in force when the window opens, so the two cases choosing it apply nothing,
// listening or not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferSizeTest,
    ::testing::Values(BufferCase{"SameSize", false, "4096", "4096 → 256 ms", false},
                      BufferCase{"SameSizeListening", true, "4096", "4096 → 256 ms", false},
                      BufferCase{"NewSize", false, "2048", "2048 → 128 ms", true},
                      BufferCase{"NewSizeListening", true, "2048", "2048 → 128 ms", true},
                      BufferCase{"LargestSize", false, "8192", "8192 → 512 ms", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MainWindowTest, AStoredSizeOutsideTheChoicesIsShownWhileTheListOffersTheFour) {
    // 512 is not one of the offered sizes, and it is set before opening so that the drop-down has
    // to show it without an entry to select.
    core::frames_per_buffer = 512;
    open_window();
    QComboBox* combo = buffer_size();
    EXPECT_EQ(ui::shown_text(combo), "512 → 32 ms");
    // No entry is selected, yet the text shows the size really in use. Selecting the nearest entry
    // instead would tell the user something untrue.
    EXPECT_EQ(combo->currentIndex(), -1);
    QStringList offered;
    QStringList values;
    // Text and data are collected apart: the text carries the milliseconds for the reader, the
    // data only the number that a choice applies.
    for (int i = 0; i < combo->count(); ++i) {
        offered << combo->itemText(i);
        values << combo->itemData(i).toString();
    }
    EXPECT_EQ(offered,
              QStringList({"1024 → 64 ms", "2048 → 128 ms", "4096 → 256 ms", "8192 → 512 ms"}));
    EXPECT_EQ(values, QStringList({"1024", "2048", "4096", "8192"}));
    EXPECT_FALSE(settings_saved());

    choose(combo, "1024");
    EXPECT_EQ(core::frames_per_buffer.load(), 1024);
    EXPECT_EQ(ui::shown_text(combo), "1024 → 64 ms");
    EXPECT_EQ(log(), std::vector<std::string>{"Latency set. New Buffer Size: 1024"});
}

// At 16000 frames a second, one millisecond is 16 frames, so the time is the size divided by 16:
// 1024 / 16 = 64. Whole results have no decimals and others have one: 1000 / 16 = 62.5, and 100 /
// 16 = 6.25 is shown as 6.2.
TEST(BufferSizeText, ShowsTheTimeOneBufferHoldsAtSixteenKilohertz) {
    EXPECT_EQ(ui::buffer_size_text(1024), "1024 → 64 ms");
    EXPECT_EQ(ui::buffer_size_text(8192), "8192 → 512 ms");
    EXPECT_EQ(ui::buffer_size_text(512), "512 → 32 ms");
    EXPECT_EQ(ui::buffer_size_text(16), "16 → 1 ms");
    EXPECT_EQ(ui::buffer_size_text(1000), "1000 → 62.5 ms");
    EXPECT_EQ(ui::buffer_size_text(100), "100 → 6.2 ms");
}

TEST_F(MainWindowTest, ABufferSizeThatIsNotAWholeNumberIsRefused) {
    open_window();
    // The whole text must be a decimal number. A parser that stops at the first odd character
    // would take 20 from "20.48", 4096 from "4096x" and 0 from "0x400", so each of these guards
    // against such a reading.
    for (const char* text : {"fast", "", "20.48", "4096x", "0x400"}) {
        SCOPED_TRACE(text);
        ui::update_frames_per_buffer(text);
        EXPECT_EQ(log().back(), "ERROR: Invalid buffer size selected.");
    }
    // One line for each of the five texts: every refusal is reported, repeats included.
    EXPECT_EQ(log_count("ERROR: Invalid buffer size selected."), 5);
    EXPECT_EQ(core::frames_per_buffer.load(), 4096);
    EXPECT_FALSE(settings_saved());
}

// --- Debounce time ------------------------------------------------------------------------------

struct FirstShowCase {
    const char* name;
    // Seconds, put into DEBOUNCE_TIME before the window opens, as if read from the settings file.
    double stored;
    const char* slider;  // the value the slider shows
    bool applied;        // set, saved and logged at the first show
};

void PrintTo(const FirstShowCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstShowTest : public MainWindowTest, public ::testing::WithParamInterface<FirstShowCase> {};

// The slider can show only tenths from 0.1 to 3.0, while a stored value can be anything. The first
// show brings value and slider together, and writes only when they really differ.
TEST_P(FirstShowTest, TheStoredDebounceTimeIsPutOnTheSlidersScaleOnce) {
    const auto& c = GetParam();
    core::DEBOUNCE_TIME = c.stored;
    open_window();
    // Opening alone must not adjust or log anything; the work waits for the first show.
    EXPECT_TRUE(log().empty());
    window->show();
    EXPECT_EQ(slider_text().toStdString(), c.slider);
    // The label and the slider position must agree. The slider counts tenths, so position 12 reads
    // "1.2".
    EXPECT_EQ(ui::debounce_text(slider()->value()), c.slider);
    if (c.applied) {
        EXPECT_DOUBLE_EQ(core::DEBOUNCE_TIME.load(), std::stod(c.slider));
        EXPECT_EQ(log(), std::vector<std::string>{std::string("Debounce time set. New delay: ") +
                                                  c.slider + " seconds"});
        ASSERT_TRUE(settings_saved());
        EXPECT_EQ(settings_text(), core::settings_file_text());
    } else {
        // The stored number is kept exactly: 1.004 stays 1.004 although the slider shows 1.0.
        EXPECT_DOUBLE_EQ(core::DEBOUNCE_TIME.load(), c.stored);
        EXPECT_TRUE(log().empty()) << log_dump();
        EXPECT_FALSE(settings_saved());
    }

    // Only the first show does this.
    core::DEBOUNCE_TIME = c.stored + 0.5;
    window->hide();
    window->show();
    EXPECT_DOUBLE_EQ(core::DEBOUNCE_TIME.load(), c.stored + 0.5);
    EXPECT_EQ(log().size(), c.applied ? 1u : 0u);
}

// Values between steps go to the nearest one: 1.23 to 1.2, 1.27 to 1.3. Values outside are brought
// to the end of the range: 5.0 to 3.0, 0.0 and -2.0 to 0.1. 1.004 is only 0.004 away from its
// step, which counts as equal.
INSTANTIATE_TEST_SUITE_P(Cases, FirstShowTest,
                         ::testing::Values(FirstShowCase{"BetweenSteps", 1.23, "1.2", true},
                                           FirstShowCase{"CloserToTheNextStep", 1.27, "1.3", true},
                                           FirstShowCase{"AboveTheRange", 5.0, "3.0", true},
                                           FirstShowCase{"JustAboveTheTop", 2.96, "3.0", true},
                                           FirstShowCase{"Zero", 0.0, "0.1", true},
                                           FirstShowCase{"Negative", -2.0, "0.1", true},
                                           FirstShowCase{"OnAStep", 1.0, "1.0", false},
                                           FirstShowCase{"OnTheLowestStep", 0.1, "0.1", false},
                                           FirstShowCase{"OnTheHighestStep", 3.0, "3.0", false},
                                           FirstShowCase{"WithinAHundredthOfAStep", 1.004, "1.0",
                                                         false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MainWindowTest, MovingTheSliderSetsTheDebounceTimeWithoutRestartingTheListener) {
    open_window();
    window->show();
    start_listening();
    QSlider* s = slider();
    // Position 10 is 1.0 second; the single step to the right below makes it 11, shown as 1.1.
    ASSERT_EQ(s->value(), 10);

    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(s, &right);
    drain_posted_tasks();
    EXPECT_EQ(slider_text(), "1.1");
    EXPECT_DOUBLE_EQ(core::DEBOUNCE_TIME.load(), 1.1);
    EXPECT_EQ(log(), std::vector<std::string>{"Debounce time set. New delay: 1.1 seconds"});
    ASSERT_TRUE(settings_saved());
    // The comma after the number matters: it rules out a longer one such as 1.1000000000000001.
    EXPECT_THAT(settings_text(), HasSubstr("\"debounce_time\": 1.1,"));
    EXPECT_TRUE(core::is_listening);
    EXPECT_FALSE(stop_lines_logged()) << log_dump();

    // The value in force again changes nothing.
    std::filesystem::remove(settings_file());
    ui::update_debounce_time("1.1");
    // 1.105 is 0.005 away from the value in force, which is too little to count as a change.
    ui::update_debounce_time("1.105");
    EXPECT_EQ(log().size(), 1u) << log_dump();
    EXPECT_FALSE(settings_saved());

    // The top of the scale, set by program: the slider's change of value does the work, whether it
    // comes from a key or from code.
    s->setValue(30);
    EXPECT_EQ(log().back(), "Debounce time set. New delay: 3.0 seconds");
    EXPECT_DOUBLE_EQ(core::DEBOUNCE_TIME.load(), 3.0);
    drain_posted_tasks();
    EXPECT_TRUE(core::is_listening);
    EXPECT_FALSE(stop_lines_logged()) << log_dump();
}

// --- Buttons, link, closing ---------------------------------------------------------------------

TEST_F(MainWindowTest, TheStartStopButtonShowsTheListenersStates) {
    open_window();
    window->show();
    QPushButton* toggle = button("toggle_button");
    EXPECT_EQ(toggle->text(), "Start Listening");
    // hasFocus() is true only in the active window, which a test platform may not grant.
    // focusWidget() still names the widget that would have the focus.
    EXPECT_TRUE(toggle->hasFocus() || window->focusWidget() == toggle);

    // Without a speech model the listener refuses to start.
    toggle->click();
    EXPECT_EQ(log(), std::vector<std::string>{kRestartStartLine});
    EXPECT_EQ(toggle->text(), "Start Listening");

    // Brings the listener into the running state without the button, which was just refused for
    // want of a model.
    start_listening();
    toggle->click();
    drain_posted_tasks();
    EXPECT_EQ(toggle->text(), "Stopping...");
    // Disabled while stopping, so a second click cannot ask for another stop or a start before the
    // first stop is complete.
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(stop_lines_logged()) << log_dump();
    // The stop completes in a later turn of the event loop, so the test keeps the loop running
    // until the button is enabled again.
    ASSERT_TRUE(pump_until([&] { return toggle->isEnabled(); }));
    EXPECT_EQ(toggle->text(), "Start Listening");
}

// While the button is disabled ("Stopping...") the toolkit hands its keyboard focus on; it comes
// back with the button, so Space starts listening again rather than opening "Select Microphone".
// A focus the user moved meanwhile stays where the user put it.
TEST_F(MainWindowTest, TheStartStopButtonGetsItsFocusBackAfterStopping) {
    open_window();
    window->show();
    // Only a widget in the active window reports hasFocus(), so the window is activated first and
    // the focus waited for.
    window->activateWindow();
    QPushButton* toggle = button("toggle_button");
    toggle->setFocus();
    ASSERT_TRUE(pump_until([&] { return toggle->hasFocus(); }));

    start_listening();
    toggle->click();
    drain_posted_tasks();
    ASSERT_FALSE(toggle->isEnabled());
    // Shows that the focus really left the disabled button; otherwise the check after the stop
    // would prove nothing.
    EXPECT_FALSE(toggle->hasFocus());
    ASSERT_TRUE(pump_until([&] { return toggle->isEnabled(); }));
    EXPECT_TRUE(toggle->hasFocus());

    start_listening();
    toggle->click();
    drain_posted_tasks();
    ASSERT_FALSE(toggle->isEnabled());
    QPushButton* editor = button("editor_button");
    // The second round moves the focus while the button is disabled. Taking it back then would
    // pull it away from the user, so the button has to notice that it moved.
    editor->setFocus();
    ASSERT_TRUE(pump_until([&] { return toggle->isEnabled(); }));
    EXPECT_TRUE(editor->hasFocus());
}

TEST_F(MainWindowTest, SelectProfileOffersTheProfilesOfTheMomentOfTheClick) {
    open_window();
    core::ProfileSet reloaded;
    reloaded.set("Racing", {{"boost", "shift"}});
    reloaded.set("Flying", {{"climb", "w"}});
    // Replaces the shared profiles after the window opened. A dialog filled from a copy made at
    // opening would still offer the old names.
    core::MACROS_DATA.store(reloaded);

    button("profile_button")->click();
    // The click returns with the dialog open, and it is a child of the window, so it can be found
    // by its name.
    auto* dialog = window->findChild<QDialog*>("profile_dialog");
    ASSERT_NE(dialog, nullptr);
    auto* combo = dialog->findChild<QComboBox*>("profile_choice");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Racing");
    EXPECT_EQ(combo->itemText(1), "Flying");
}

TEST_F(MainWindowTest, SelectMicrophoneOpensTheDialogOverTheWindow) {
    // The services must be replaced before opening. One microphone with the index 2 exists; any
    // other index has no name.
    core::change_services([](core::Services& s) {
        s.list_microphones = [] { return core::OrderedMap<int>{{"Desk Mic", 2}}; };
        s.microphone_name = [](int i) -> std::optional<std::string> {
            if (i == 2)
                return "Desk Mic";
            return std::nullopt;
        };
    });
    open_window();
    button("microphone_button")->click();
    auto* dialog = window->findChild<QDialog*>("microphone_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select Microphone");
    // Wide enough that the frame shows the whole title, not "Se… e".
    EXPECT_GE(dialog->width(), ui::min_width_for_title(dialog, "Select Microphone"));
    // The minimum width must exceed that of the title's text alone, since the frame needs space of
    // its own beside it.
    EXPECT_GT(ui::min_width_for_title(dialog, "Select Microphone"),
              QFontMetrics(dialog->font()).horizontalAdvance("Select Microphone"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
}

TEST_F(MainWindowTest, TheMakerLinkOpensTheHomePage) {
    open_window();
    // Has to be in place before the press, because the link starts the program it finds at that
    // moment. This kind keeps the arguments it is given.
    OpenerOnPath opener(OpenerOnPath::Kind::recording);
    auto* link = widget<QLabel>(window.get(), "halvory_link");
    EXPECT_EQ(link->text(), "Halvory");
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    // The link is a label, not a button, and reacts to the press itself; no release is sent.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(link, &press);
    auto arguments = opener.wait_for_arguments();
    ASSERT_TRUE(arguments.has_value());
    // Exactly one argument, the address, with no options around it.
    EXPECT_EQ(*arguments, std::vector<std::string>{core::HOME_PAGE_URL()});
}

TEST_F(MainWindowTest, ABrowserThatCannotBeOpenedIsReportedOnStandardOutputOnly) {
    open_window();
    OpenerOnPath opener(OpenerOnPath::Kind::missing);
    ::testing::internal::CaptureStdout();
    ui::open_halvory();
    const std::string out = testing_support::captured_standard_output();
    // rfind() from position 0 can match only at the start, so this checks how the output begins.
    EXPECT_EQ(out.rfind("Could not open browser: ", 0), 0u) << out;
    EXPECT_THAT(out, HasSubstr("xdg-open"));
    // The first line break is also the last character: the report is one complete line and nothing
    // more.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    // Gives a posted log line or box the chance to appear, so that the checks for their absence
    // mean something.
    drain_posted_tasks();
    EXPECT_TRUE(log().empty()) << log_dump();
    EXPECT_TRUE(log_area()->toPlainText().isEmpty());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheEventLoop) {
    open_window();
    // Title and close handling are set by this separate call after opening, and the test needs
    // both.
    window->set_title_and_close_handling();
    EXPECT_EQ(window->windowTitle(), "Brenvale");
    window->show();
    bool timed_out = false;
    // The close is queued rather than called, because quitting takes effect only on a loop that is
    // already running, and exec() is not entered until below.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    // Without this guard a close that fails to end the loop would hang the whole test run. After
    // 30 seconds it leaves the loop with 1, so the result of exec() shows it as well.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timed_out = true;
        QApplication::exit(1);
    });
    guard.start(30000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timed_out);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
