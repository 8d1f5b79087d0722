// The Options dialog over a filled main window, with the real owner of the options, the options
// file, the message log and listener control: every member edited as a user edits it, each change
// in force and saved at once, and a restart of a running listener only where the recognizer
// changes. Also the key names of pressed keys and buttons, and listening started at launch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/post.h"
#include "core/services.h"
#include "core/state.h"
#include "listener/hearing_board.h"
#include "listener/listening.h"
#include "platform/input_observer.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/scoped_services.h"
#include "tests/ui/ui_test_support.h"
#include "ui/key_capture.h"
#include "ui/option_effects.h"
#include "ui/options_dialog.h"
#include "ui/widgets_util.h"

namespace core {
// Found by argument-dependent lookup, which is why it stands in namespace core with Options. A
// failed comparison then shows both sides as options file text instead of raw bytes.
void PrintTo(const Options& options, std::ostream* os) {
    *os << options_file_text(options);
}
}  // namespace core

namespace {

using namespace ui_testing;
using testing::ElementsAre;
using testing::HasSubstr;

// As a missing widget gives a non-fatal failure and null, the tests check the dialog with
// ASSERT_NE before looking inside it, but use the results of this lookup directly.
template <typename T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no widget " << name;
    return found;
}

// Sends a press and its release straight to the widget, without needing the system's focus.
// sendEvent() delivers at once, so the effect is there on return. A character to type goes in
// `text` with the key 0; the native codes stay 0 unless a test is about them.
void send_key(QWidget* to, int key, const QString& text = {}, std::uint32_t native_scan = 0,
              std::uint32_t native_virtual = 0, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, native_scan, native_virtual, 0, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, native_scan, native_virtual, 0, text);
    QApplication::sendEvent(to, &release);
}

// The press lists the button among those held, the release no longer does, as the toolkit itself
// reports them.
void press_mouse(QWidget* on, Qt::MouseButton button) {
    const QPointF at(4, 4);
    QMouseEvent press(QEvent::MouseButtonPress, at, on->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(on, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, on->mapToGlobal(at), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(on, &release);
}

// Types `text` into the field as a user does and presses Return.
void type_into(QLineEdit* field, const QString& text) {
    field->setFocus();
    // Each character is an event of its own, so the field inserts it and reports an edit just as
    // it does for a real keystroke.
    for (QChar c : text)
        send_key(field, 0, QString(c));
    // Return ends the editing, which is when a rule's text becomes part of the options.
    send_key(field, Qt::Key_Return);
}

class OptionsDialogTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        // An ASSERT that fails in the base SetUp() leaves only that function. Without this check
        // the rest would run on a half-made fixture.
        if (HasFatalFailure())
            return;
        // Logging and restarting on a change come from this subscription and not from the dialog,
        // so every test here needs it, including those that change options without a dialog.
        effects_ = ui::apply_option_changes();
    }
    void TearDown() override {
        // Dropped first, so that nothing the rest of the teardown does is still answered with a
        // log line or a restart.
        effects_ = {};
        // A test may have set a watcher that refers to its own local variables. Those are gone by
        // now, so it must not stay in the shared services.
        core::change_services([](core::Services& s) { s.watch_next_front_window = nullptr; });
        UiTest::TearDown();
    }

    // Opens the window and the dialog by its button.
    QDialog* open_dialog() {
        // A test that needs the window beforehand may open it itself; it is not opened twice.
        if (!window)
            open_window();
        child<QPushButton>(window.get(), "options_button")->click();
        // The click leaves the dialog open as a child of the window. Null goes back to the caller,
        // which checks for it.
        auto* dialog = window->findChild<QDialog*>("options_dialog");
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    std::string options_text() const {
        return testing_support::read_file(core::paths().OPTIONS_FILE_PATH);
    }

    // The options in force are `expected`, and the file says so.
    void expect_options(const core::Options& expected) {
        // Both sides are checked whole, not only the member just edited, so an edit that disturbs
        // another option is caught in memory and in the file alike.
        EXPECT_EQ(*core::options(), expected);
        EXPECT_EQ(options_text(), core::options_file_text(expected));
    }

    // Keeps the option changes followed for as long as it is held; assigning an empty Subscription
    // ends that.
    core::Subscription effects_;
};

TEST_F(OptionsDialogTest, TheOptionsButtonStandsBesideEditProfilesFileAndOpensOneNonModalDialog) {
    open_window();
    window->show();
    auto* editor = child<QPushButton>(window.get(), "editor_button");
    auto* options = child<QPushButton>(window.get(), "options_button");
    EXPECT_EQ(options->text(), "Options");
    // To the right of the other button without overlapping it, and in the same row.
    EXPECT_GT(options->geometry().left(), editor->geometry().right());
    EXPECT_EQ(options->geometry().top(), editor->geometry().top());

    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Options");
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->isVisible());
    // A second click brings the same dialog forward.
    options->click();
    // Counts all dialogs with this name, so a second one hidden behind the first would be found
    // too.
    EXPECT_EQ(window->findChildren<QDialog*>("options_dialog").size(), 1);
    // Opening it changes nothing.
    drain_posted_tasks();
    // The file appears only with a change. A dialog that stored its values while filling its
    // fields would fail here.
    EXPECT_FALSE(std::filesystem::exists(core::paths().OPTIONS_FILE_PATH));
    EXPECT_TRUE(log().empty()) << log_dump();
}

TEST_F(OptionsDialogTest, ShowsTheOptionsInForce) {
    core::Options o;
    o.ignore_other_speech = false;
    o.start_listening_at_launch = true;
    o.push_to_talk = core::PushToTalk::toggle;
    o.push_to_talk_key = "mouse5";
    o.push_to_talk_release_delay = 1.25;
    o.key_press_time = 0.125;
    o.window_profiles = {{"xterm", "Text Editor"}, {"game.exe", "Gone Profile"}};
    // Set before the dialog is built, as the test is about what a newly opened dialog reads from
    // the options in force.
    core::set_options(o);
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(child<QCheckBox>(dialog, "ignore_other_speech")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(dialog, "start_listening_at_launch")->isChecked());
    EXPECT_EQ(child<QComboBox>(dialog, "push_to_talk")->currentData().toString(), "toggle");
    EXPECT_EQ(child<QPushButton>(dialog, "push_to_talk_key")->text(), "mouse5");
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(dialog, "push_to_talk_release_delay")->value(), 1.25);
    // Needs a field with three decimals: a QDoubleSpinBox rounds to its decimals, and with the
    // default of two 0.125 could not be kept.
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(dialog, "key_press_time")->value(), 0.125);
    const auto matches = dialog->findChildren<QLineEdit*>("rule_match");
    const auto profiles = dialog->findChildren<QComboBox*>("rule_profile");
    // Rows are matched by position: the rule_match and rule_profile fields with the same index
    // belong to one rule, in the order of the options.
    ASSERT_EQ(matches.size(), 2);
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(matches[0]->text(), "xterm");
    EXPECT_EQ(ui::shown_text(profiles[0]), "Text Editor");
    EXPECT_EQ(matches[1]->text(), "game.exe");
    // A rule naming a profile the file no longer has still shows it.
    EXPECT_EQ(ui::shown_text(profiles[1]), "Gone Profile");
    // isVisibleTo() asks about the note itself, whether or not the dialog is on screen. It is
    // hidden because the toggle mode has a key here.
    EXPECT_FALSE(child<QLabel>(dialog, "push_to_talk_note")->isVisibleTo(dialog));
}

TEST_F(OptionsDialogTest, EditsEveryMemberAndEachChangeIsInForceAndSavedAtOnce) {
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // Starts from the defaults and collects every edit, so each check also confirms that the
    // earlier edits are still in force.
    core::Options expected;

    child<QCheckBox>(dialog, "ignore_other_speech")->click();
    expected.ignore_other_speech = false;
    expect_options(expected);

    child<QCheckBox>(dialog, "start_listening_at_launch")->click();
    expected.start_listening_at_launch = true;
    expect_options(expected);

    choose(child<QComboBox>(dialog, "push_to_talk"), "Hold: listen while the key is held");
    expected.push_to_talk = core::PushToTalk::hold;
    expect_options(expected);
    // Hold without a key does nothing yet; the dialog says so.
    EXPECT_TRUE(child<QLabel>(dialog, "push_to_talk_note")->isVisibleTo(dialog));

    // The control has two states. A click makes it wait, and the next key or mouse button ends the
    // wait and becomes the key; keys pressed at other times are not taken.
    auto* key = child<ui::KeyCaptureButton>(dialog, "push_to_talk_key");
    EXPECT_EQ(key->text(), "None");
    key->click();
    EXPECT_TRUE(key->capturing());
    send_key(key, Qt::Key_F13);
    EXPECT_FALSE(key->capturing());
    EXPECT_EQ(key->text(), "f13");
    expected.push_to_talk_key = "f13";
    expect_options(expected);
    EXPECT_FALSE(child<QLabel>(dialog, "push_to_talk_note")->isVisibleTo(dialog));

    // A mouse button pressed over the control while it waits.
    key->click();
    // The back button has the name "mouse4", which is what is stored; the press must set the key
    // and not count as another click on the control.
    press_mouse(key, Qt::BackButton);
    EXPECT_FALSE(key->capturing());
    expected.push_to_talk_key = "mouse4";
    expect_options(expected);

    // Escape ends the wait and keeps the key.
    key->click();
    // Escape is the way out of the wait, so it cannot itself be chosen as the key here.
    send_key(key, Qt::Key_Escape);
    EXPECT_FALSE(key->capturing());
    EXPECT_EQ(key->text(), "mouse4");
    expect_options(expected);

    // Tab is a key like any other while the control waits.
    key->click();
    // Outside a capture Tab would move the focus to the next control; here it has to arrive as the
    // key "tab".
    send_key(key, Qt::Key_Tab, "\t");
    expected.push_to_talk_key = "tab";
    expect_options(expected);

    // No key is stored as an empty string and shown as "None".
    child<QPushButton>(dialog, "push_to_talk_key_clear")->click();
    EXPECT_EQ(key->text(), "None");
    expected.push_to_talk_key = "";
    expect_options(expected);

    auto* delay = child<QDoubleSpinBox>(dialog, "push_to_talk_release_delay");
    delay->stepBy(1);
    expected.push_to_talk_release_delay = 0.35;
    // Compared with a tolerance, as a value reached by stepping need not be the same double as the
    // literal 0.35. The full comparison follows after a value that has an exact binary form, 1.5.
    EXPECT_NEAR(core::options()->push_to_talk_release_delay, 0.35, 1e-9);
    delay->setValue(1.5);
    expected.push_to_talk_release_delay = 1.5;
    expect_options(expected);
    // The field offers no value outside the range.
    delay->setValue(5.0);
    EXPECT_DOUBLE_EQ(core::options()->push_to_talk_release_delay, core::kReleaseDelayMax);
    // Puts back the value recorded in `expected`, since the checks after this compare all members
    // again.
    delay->setValue(1.5);

    auto* press = child<QDoubleSpinBox>(dialog, "key_press_time");
    press->setValue(0.08);
    expected.key_press_time = 0.08;
    expect_options(expected);
    // Below the range the field goes to its lowest value, not to zero, so a key press cannot be
    // given no time at all.
    press->setValue(0.0);
    EXPECT_DOUBLE_EQ(core::options()->key_press_time, core::kKeyPressTimeMin);
    press->setValue(0.08);
    expect_options(expected);
}

TEST_F(OptionsDialogTest, WindowRulesAreAddedEditedAndRemovedAsAList) {
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    core::Options expected;
    auto* add = child<QPushButton>(dialog, "rule_add");

    // A new row is no rule until it has a text.
    add->click();
    drain_posted_tasks();
    EXPECT_FALSE(std::filesystem::exists(core::paths().OPTIONS_FILE_PATH));
    // The lists are fetched again after each added row, since an earlier result does not contain
    // the new fields.
    auto matches = dialog->findChildren<QLineEdit*>("rule_match");
    ASSERT_EQ(matches.size(), 1);
    // It starts with the active profile.
    EXPECT_EQ(ui::shown_text(dialog->findChildren<QComboBox*>("rule_profile")[0]), "Space Trader");
    type_into(matches[0], "spacetrader.exe");
    expected.window_profiles = {{"spacetrader.exe", "Space Trader"}};
    expect_options(expected);
    // Return ended the editing, nothing else: the dialog stays, no key capture started.
    EXPECT_TRUE(dialog->isVisible());
    // In a dialog, Return can also press a default button. Here that could close the dialog or
    // start the key control waiting, so both are ruled out.
    EXPECT_FALSE(child<ui::KeyCaptureButton>(dialog, "push_to_talk_key")->capturing());

    add->click();
    matches = dialog->findChildren<QLineEdit*>("rule_match");
    ASSERT_EQ(matches.size(), 2);
    type_into(matches[1], "Mousepad");
    // The new row began with the active profile; only this choice makes it "Text Editor", which
    // the comparison below includes.
    choose(dialog->findChildren<QComboBox*>("rule_profile")[1], "Text Editor");
    expected.window_profiles.push_back({"Mousepad", "Text Editor"});
    expect_options(expected);

    // Edited: the first rule's text, then its profile.
    matches[0]->selectAll();
    type_into(matches[0], "xterm");
    expected.window_profiles[0].match = "xterm";
    expect_options(expected);
    // A change of the profile applies at once, while a change of the text waits for Return or the
    // end of the editing.
    choose(dialog->findChildren<QComboBox*>("rule_profile")[0], "Text Editor");
    expected.window_profiles[0].profile = "Text Editor";
    expect_options(expected);

    // Removed: the first; the second stays.
    dialog->findChildren<QPushButton*>("rule_remove")[0]->click();
    expected.window_profiles.erase(expected.window_profiles.begin());
    expect_options(expected);
    // The rule is out of the options right after the click, but the row's widgets are counted only
    // after the posted tasks have run.
    drain_posted_tasks();
    EXPECT_EQ(dialog->findChildren<QLineEdit*>("rule_match").size(), 1);
}

TEST_F(OptionsDialogTest, ARuleTextBeingTypedIsKeptWhenTheDialogIsClosed) {
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    child<QPushButton>(dialog, "rule_add")->click();
    QLineEdit* match = dialog->findChildren<QLineEdit*>("rule_match")[0];
    match->setFocus();
    // Typed without a final Return, so the text is still being edited and the options are still
    // empty when the dialog closes.
    for (QChar c : QString("Firefox"))
        send_key(match, 0, QString(c));
    EXPECT_TRUE(core::options()->window_profiles.empty());
    // QPointer turns null when the dialog is destroyed. Waiting for that, rather than for close()
    // to return, shows that the text was saved before its field went away.
    QPointer<QDialog> alive(dialog);
    dialog->close();
    ASSERT_TRUE(pump_until([&] { return alive.isNull(); }));
    core::Options expected;
    // The profile was never chosen: it is the active one that a new row starts with.
    expected.window_profiles = {{"Firefox", "Space Trader"}};
    expect_options(expected);
}

// No watcher is set among the services here. The button is still there, so that the user sees the
// feature, but it cannot be pressed.
TEST_F(OptionsDialogTest, WithoutAWatcherOfTheFocusedWindowTakeFromWindowIsOfferedDisabled) {
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    auto* take = child<QPushButton>(dialog, "rule_take");
    EXPECT_EQ(take->text(), "Take From Window");
    EXPECT_FALSE(take->isEnabled());
}

TEST_F(OptionsDialogTest, TakeFromWindowAddsARuleForTheNextWindowBroughtToTheFront) {
    // Keeps the function handed over by each click, so the test decides when a window "comes to
    // the front" and can do so even after the dialog is gone.
    std::vector<std::function<void(const core::FrontWindow&)>> waiting;
    core::change_services([&](core::Services& s) {
        s.watch_next_front_window = [&](std::function<void(const core::FrontWindow&)> deliver) {
            waiting.push_back(std::move(deliver));
        };
    });
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    auto* take = child<QPushButton>(dialog, "rule_take");
    ASSERT_TRUE(take->isEnabled());
    take->click();
    ASSERT_EQ(waiting.size(), 1u);
    // Disabled until the window arrives, so only one request can be waiting at a time.
    EXPECT_FALSE(take->isEnabled());
    EXPECT_THAT(child<QLabel>(dialog, "rule_take_status")->text().toStdString(),
                HasSubstr("Bring the window to the front"));

    // The watcher delivers through the event loop, as it does from its own thread.
    const core::FrontWindow front{"spacetrader.exe", "SpaceTrader", "Space Trader 2 - Sector 7"};
    // The rule takes "spacetrader.exe", the first of the window's three texts, as its match. The
    // other two appear only in the status, where they help the user recognize the window.
    core::post_to_ui(0, [deliver = waiting[0], front] { deliver(front); });
    drain_posted_tasks();
    core::Options expected;
    expected.window_profiles = {{"spacetrader.exe", "Space Trader"}};
    expect_options(expected);
    EXPECT_TRUE(take->isEnabled());
    const std::string status = child<QLabel>(dialog, "rule_take_status")->text().toStdString();
    EXPECT_THAT(status, HasSubstr("SpaceTrader"));
    EXPECT_THAT(status, HasSubstr("Space Trader 2 - Sector 7"));

    // A window known only by its title gives its title.
    take->click();
    ASSERT_EQ(waiting.size(), 2u);
    // With the first two texts empty the title is all there is, so it becomes the match. This
    // delivery is a direct call, without the event loop.
    waiting[1]({"", "", "Untitled - Notes"});
    expected.window_profiles.push_back({"Untitled - Notes", "Space Trader"});
    expect_options(expected);

    // A window that comes after the dialog closed is nobody's business.
    take->click();
    ASSERT_EQ(waiting.size(), 3u);
    QPointer<QDialog> alive(dialog);
    dialog->close();
    ASSERT_TRUE(pump_until([&] { return alive.isNull(); }));
    // The function outlives the dialog it was made for. Calling it then must neither touch the
    // destroyed dialog nor add a rule.
    waiting[2](front);
    expect_options(expected);
}

// --- What changes do beyond the file ------------------------------------------------------------

struct EffectCase {
    const char* name;
    // Makes one change through the dialog's own controls while the listener runs.
    std::function<void(QDialog*)> edit;
    // The first line the change must log, naming the option and its new value as in the options
    // file, or the number of rules.
    std::string line;
    // True only for an option the recognizer is built with; the others take effect in the running
    // listener.
    bool restarts;
    std::vector<std::string> more = {};  // lines after `line`, without a restart
};

void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionEffectTest : public OptionsDialogTest,
                         public ::testing::WithParamInterface<EffectCase> {};

TEST_P(OptionEffectTest, AChangeWhileListeningIsLoggedAndRestartsOnlyForTheRecognizer) {
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    start_listening();
    // The edit comes after start_listening(), so every line in the log is a result of the edit.
    GetParam().edit(dialog);
    drain_posted_tasks();
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), GetParam().line);
    if (GetParam().restarts) {
        EXPECT_EQ(log()[1], "Restarting listener to apply the new options...");
        // The 2 matches the two lines just checked, which stand before the listener's own stop
        // lines.
        EXPECT_TRUE(stop_lines_logged(2)) << log_dump();
        EXPECT_TRUE(restart_start_seen()) << log_dump();
    } else {
        std::vector<std::string> expected{GetParam().line};
        expected.insert(expected.end(), GetParam().more.begin(), GetParam().more.end());
        // The complete log is compared, so a restart or any other unexpected line makes the case
        // fail, not only a missing one.
        EXPECT_EQ(log(), expected) << log_dump();
        EXPECT_TRUE(core::is_listening);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionEffectTest,
    ::testing::Values(
        EffectCase{"IgnoreOtherSpeech",
                   [](QDialog* d) { child<QCheckBox>(d, "ignore_other_speech")->click(); },
                   "Option set: ignore_other_speech = false", true},
        EffectCase{"PushToTalkMode",
                   [](QDialog* d) {
                       // The mode is set while no key is chosen, so nothing can open or close
                       // listening. The extra line tells the user that it stays on all the time.
                       choose(child<QComboBox>(d, "push_to_talk"),
                              "Toggle: each press opens or closes listening");
                   },
                   "Option set: push_to_talk = \"toggle\"",
                   false,
                   {"Push-to-talk has no key: listening all the time."}},
        EffectCase{"PushToTalkKey",
                   [](QDialog* d) {
                       auto* key = child<ui::KeyCaptureButton>(d, "push_to_talk_key");
                       key->click();
                       send_key(key, Qt::Key_CapsLock);
                   },
                   "Option set: push_to_talk_key = \"capslock\"", false},
        EffectCase{"ReleaseDelay",
                   [](QDialog* d) {
                       child<QDoubleSpinBox>(d, "push_to_talk_release_delay")->setValue(0.5);
                   },
                   "Option set: push_to_talk_release_delay = 0.5", false},
        EffectCase{"KeyPressTime",
                   [](QDialog* d) { child<QDoubleSpinBox>(d, "key_press_time")->setValue(0.1); },
                   "Option set: key_press_time = 0.1", false},
        EffectCase{"StartAtLaunch",
                   [](QDialog* d) { child<QCheckBox>(d, "start_listening_at_launch")->click(); },
                   "Option set: start_listening_at_launch = true", false},
        EffectCase{"WindowRule",
                   [](QDialog* d) {
                       // The empty row logs nothing. If it did, the first line would not be the
                       // one that reports a single rule.
                       child<QPushButton>(d, "rule_add")->click();
                       type_into(d->findChildren<QLineEdit*>("rule_match")[0], "xterm");
                   },
                   "Option set: window_profiles = 1 rule", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Push-to-talk while listening
// -----------------------------------------------------------------

// The watch of the push-to-talk key, replaced: what it was asked to watch, and the handler that
// a test calls as the observer's thread would.
struct KeyWatches {
    // Shared between the list and the observer, so a test can still read `ended` after the
    // observer has been destroyed.
    struct Watch {
        // The names of the keys and buttons the observer was asked for.
        std::vector<std::string> only;
        std::function<void(const platform::ObservedInput&)> on_input;
        bool ended = false;
    };
    std::vector<std::shared_ptr<Watch>> made;
    // Used up by a single attempt, so a later attempt to watch succeeds.
    std::optional<std::string> refuse;  // the next watch throws InputObserveError with this

    // Copies the services in force and replaces only the observer. The function keeps a pointer to
    // this object, so a KeyWatches must outlive the ScopedServices that uses it; the tests declare
    // it first, as locals are destroyed in reverse order.
    core::Services services() {
        core::Services s = *core::services();
        s.observe_input =
            [this](
                std::function<void(const platform::ObservedInput&)> on_input,
                const std::vector<std::string>& only) -> std::unique_ptr<platform::InputObserver> {
            // Throws before a Watch is made, so a refused attempt leaves `made` unchanged.
            if (refuse)
                throw platform::InputObserveError(*std::exchange(refuse, std::nullopt));
            auto watch = std::make_shared<Watch>(Watch{only, std::move(on_input)});
            made.push_back(watch);
            return std::make_unique<Observer>(watch);
        };
        return s;
    }
    // Goes to the newest watch, so at least one must have been made. The key in it is fixed as
    // "f13", which suits only the steps where that is the watched key.
    void input(bool press) { made.back()->on_input({"f13", press, true}); }

  private:
    class Observer final : public platform::InputObserver {
      public:
        explicit Observer(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
        // An observer has no call to stop it: destroying it ends the watch, and this is how a test
        // notices.
        ~Observer() override { watch_->ended = true; }

      private:
        std::shared_ptr<Watch> watch_;
    };
};

// Set in the dialog while listening, push-to-talk takes effect at once, without a restart: the
// key is watched, listening opens and closes by it, another key is watched instead, and off ends
// the watch.
TEST_F(OptionsDialogTest, PushToTalkSetWhileListeningAppliesAtOnce) {
    KeyWatches watches;
    // Replaced before listening starts, so no real keyboard is ever observed.
    testing_support::ScopedServices replaced(watches.services());
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    start_listening();
    auto shown = [] { return listener::take_hearing_snapshot().push_to_talk; };
    EXPECT_EQ(shown(), listener::PushToTalkShown::off);

    // With no delay a release closes listening at once. With the default delay it would stay open
    // for a while, and the check right after the release would fail.
    child<QDoubleSpinBox>(dialog, "push_to_talk_release_delay")->setValue(0.0);
    choose(child<QComboBox>(dialog, "push_to_talk"), "Hold: listen while the key is held");
    // A mode without a key has nothing to watch; the watch begins only when the key is chosen.
    EXPECT_TRUE(watches.made.empty());
    auto* key = child<ui::KeyCaptureButton>(dialog, "push_to_talk_key");
    key->click();
    send_key(key, Qt::Key_F13);
    ASSERT_EQ(watches.made.size(), 1u);
    EXPECT_THAT(watches.made[0]->only, ElementsAre("f13"));
    // In hold mode listening is closed from the moment the watch begins, because the key is not
    // down.
    EXPECT_EQ(shown(), listener::PushToTalkShown::closed);
    EXPECT_EQ(listener::take_hearing_snapshot().push_to_talk_key, "f13");
    watches.input(true);
    EXPECT_EQ(shown(), listener::PushToTalkShown::open);
    watches.input(false);
    EXPECT_EQ(shown(), listener::PushToTalkShown::closed);

    // Toggle: the same watch; listening closed until the key is pressed.
    choose(child<QComboBox>(dialog, "push_to_talk"),
           "Toggle: each press opens or closes listening");
    // The key is the same, so the existing watch goes on and only the meaning of a press changes.
    EXPECT_EQ(watches.made.size(), 1u);
    EXPECT_EQ(shown(), listener::PushToTalkShown::closed);
    watches.input(true);
    // The release must not matter in toggle mode: listening was opened by the press and stays open
    // until the next one.
    watches.input(false);
    EXPECT_EQ(shown(), listener::PushToTalkShown::open);

    key->click();
    press_mouse(key, Qt::BackButton);
    ASSERT_EQ(watches.made.size(), 2u);
    // The old watch has to end when another key takes over, or f13 would go on opening and closing
    // listening.
    EXPECT_TRUE(watches.made[0]->ended);
    EXPECT_THAT(watches.made[1]->only, ElementsAre("mouse4"));

    choose(child<QComboBox>(dialog, "push_to_talk"), "Off");
    EXPECT_TRUE(watches.made[1]->ended);
    EXPECT_EQ(shown(), listener::PushToTalkShown::off);
    drain_posted_tasks();
    // The same listener ran through every change, which is what separates push-to-talk from the
    // options that need a restart.
    EXPECT_TRUE(core::is_listening);
    // Each change gives two lines, first the option and then what push-to-talk does with it. The
    // release delay has no second line, as it changes nothing about the watch.
    EXPECT_THAT(
        log(),
        ElementsAre("Option set: push_to_talk_release_delay = 0.0",
                    "Option set: push_to_talk = \"hold\"",
                    "Push-to-talk has no key: listening all the time.",
                    "Option set: push_to_talk_key = \"f13\"", "Push-to-talk: hold f13",
                    "Option set: push_to_talk = \"toggle\"", "Push-to-talk: toggle f13",
                    "Option set: push_to_talk_key = \"mouse4\"", "Push-to-talk: toggle mouse4",
                    "Option set: push_to_talk = \"off\"", "Push-to-talk: off"));
}

// Stopping the listener ends the watch; starting it again would watch anew.
TEST_F(OptionsDialogTest, StoppingTheListenerEndsTheWatchOfTheKey) {
    KeyWatches watches;
    testing_support::ScopedServices replaced(watches.services());
    open_window();
    start_listening();
    // Mode and key are set in one change, so exactly one watch is made and there is no moment with
    // a mode but no key.
    core::change_options([](core::Options& o) {
        o.push_to_talk = core::PushToTalk::hold;
        o.push_to_talk_key = "f13";
    });
    ASSERT_EQ(watches.made.size(), 1u);
    listener::stop_listening();
    // stop_listening() only begins the stop; the listener is down after further turns of the event
    // loop.
    ASSERT_TRUE(pump_until([] { return !core::is_listening; }));
    EXPECT_TRUE(watches.made[0]->ended);
    EXPECT_EQ(listener::take_hearing_snapshot().push_to_talk, listener::PushToTalkShown::off);
}

// A key that cannot be watched stops the listener (it never hears everything instead) and says
// why in the log and a box.
TEST_F(OptionsDialogTest, AKeyThatCannotBeWatchedStopsTheListenerAndSaysWhy) {
    KeyWatches watches;
    // Makes the one attempt below fail, with the reason that the log line and the box's details
    // must pass on.
    watches.refuse = "cannot observe keys and buttons: no display";
    testing_support::ScopedServices replaced(watches.services());
    open_window();
    start_listening();
    core::change_options([](core::Options& o) {
        o.push_to_talk = core::PushToTalk::toggle;
        o.push_to_talk_key = "f13";
    });
    // Nothing in the test asks for a stop: the failed watch alone brings it about.
    ASSERT_TRUE(pump_until([] { return !core::is_listening; }));
    drain_posted_tasks();
    // Exactly one line, with the key, the reason and the way out, so the failure is not reported
    // again while the listener stops.
    EXPECT_EQ(log_count("ERROR: Push-to-talk cannot watch 'f13': cannot observe keys and buttons: "
                        "no display. Not listening: choose another key or turn push-to-talk off "
                        "in Options."),
              1)
        << log_dump();
    EXPECT_TRUE(stop_lines_logged()) << log_dump();
    // The box stays short and leaves the technical reason to its details, checked next.
    EXPECT_THAT(boxes(), ElementsAre(Box{"Push-to-talk", "Push-to-talk cannot watch 'f13'."}));
    EXPECT_THAT(box_details()[0], HasSubstr("no display"));
    EXPECT_EQ(listener::take_hearing_snapshot().push_to_talk, listener::PushToTalkShown::off);
}

// The press time read at start is the keyboard's from the start, and one set in the dialog is its
// from then on.
TEST_F(OptionsDialogTest, TheKeyboardPressesForThePressTimeInForce) {
    auto keyboard = std::make_shared<testing_support::RecordingKeyboard>();
    core::Options start = *core::options();
    start.key_press_time = 0.2;
    core::set_options(start);
    // Following applies the value already in force at once, so 0.2 arrives without any change
    // being made. The subscription has to be kept, as the later change from the dialog reaches the
    // keyboard through it.
    const core::Subscription followed = ui::follow_key_press_time(keyboard);
    EXPECT_DOUBLE_EQ(keyboard->press_time(), 0.2);

    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    child<QDoubleSpinBox>(dialog, "key_press_time")->setValue(0.05);
    EXPECT_DOUBLE_EQ(keyboard->press_time(), 0.05);
}

// --- Key names ----------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    int qt_key;
    Qt::KeyboardModifiers modifiers;
    // Zero means that the platform gives no code, and the name then comes from the toolkit's key
    // and modifiers.
    std::uint32_t native_virtual;  // X11: the keysym
    std::uint32_t native_scan;
    // Empty for a key that has no name in the command language.
    std::optional<std::string> key_name;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no window or services, as key_name_for() works from its arguments alone.
class KeyNameTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyNameTest, APressedKeyGetsTheNameOfTheCommandLanguage) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(ui::key_name_for(c.qt_key, c.modifiers, c.native_virtual, c.native_scan), c.key_name);
}

constexpr auto kNone = Qt::NoModifier;
// The toolkit reports a keypad key as the same key with this modifier; nothing else tells Key_7 on
// the keypad ("num7") from the one in the top row ("7").
constexpr auto kPad = Qt::KeypadModifier;

// With Num Lock off the keypad's 7 arrives as Home, and still has to be "num7"; only without the
// modifier is it "home". Left and right Shift share Key_Shift, so "shiftright" can come only from
// the keysym 0xffe2, and without a keysym the name is plain "shift". An exclamation mark is a
// shifted character and not a key, so it gets no name.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNameTest,
    ::testing::Values(
        // By the toolkit's key, without native codes (as on the offscreen platform).
        KeyCase{"F13", Qt::Key_F13, kNone, 0, 0, "f13"},
        KeyCase{"CapsLock", Qt::Key_CapsLock, kNone, 0, 0, "capslock"},
        KeyCase{"Letter", Qt::Key_Q, kNone, 0, 0, "q"},
        KeyCase{"Digit", Qt::Key_7, kNone, 0, 0, "7"},
        KeyCase{"KeypadDigit", Qt::Key_7, kPad, 0, 0, "num7"},
        KeyCase{"KeypadHomeIsNum7", Qt::Key_Home, kPad, 0, 0, "num7"},
        KeyCase{"Home", Qt::Key_Home, kNone, 0, 0, "home"},
        KeyCase{"KeypadEnter", Qt::Key_Enter, kPad, 0, 0, "numenter"},
        KeyCase{"Return", Qt::Key_Return, kNone, 0, 0, "enter"},
        KeyCase{"KeypadPlus", Qt::Key_Plus, kPad, 0, 0, "add"},
        KeyCase{"Shift", Qt::Key_Shift, Qt::ShiftModifier, 0, 0, "shift"},
        KeyCase{"Grave", Qt::Key_QuoteLeft, kNone, 0, 0, "grave"},
        KeyCase{"MediaPlay", Qt::Key_MediaTogglePlayPause, kNone, 0, 0, "playpause"},
        KeyCase{"ShiftedCharacter", Qt::Key_Exclam, Qt::ShiftModifier, 0, 0, std::nullopt},
        KeyCase{"Unknown", Qt::Key_unknown, kNone, 0, 0, std::nullopt},
        // By the keysym X11 gives (left and right told apart).
        KeyCase{"RightShiftKeysym", Qt::Key_Shift, Qt::ShiftModifier, 0xffe2, 62, "shiftright"},
        KeyCase{"RightCtrlKeysym", Qt::Key_Control, Qt::ControlModifier, 0xffe4, 105, "ctrlright"},
        KeyCase{"F13Keysym", Qt::Key_F13, kNone, 0xffca, 191, "f13"},
        KeyCase{"LetterKeysym", Qt::Key_A, kNone, 0x61, 38, "a"},
        // A letter with Shift held: its keysym is the capital, which is no key name; the
        // toolkit's key names the key.
        KeyCase{"ShiftedLetterKeysym", Qt::Key_A, Qt::ShiftModifier, 0x41, 38, "a"},
        KeyCase{"KeypadInsertKeysym", Qt::Key_Insert, kPad, 0xff9e, 90, "num0"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MouseButtonNames, EachButtonHasItsName) {
    EXPECT_EQ(ui::mouse_button_name(Qt::LeftButton), "mouseleft");
    EXPECT_EQ(ui::mouse_button_name(Qt::RightButton), "mouseright");
    EXPECT_EQ(ui::mouse_button_name(Qt::MiddleButton), "mousemiddle");
    EXPECT_EQ(ui::mouse_button_name(Qt::BackButton), "mouse4");
    EXPECT_EQ(ui::mouse_button_name(Qt::ForwardButton), "mouse5");
    // Buttons beyond the fifth have no name, so they cannot be stored as a key.
    EXPECT_EQ(ui::mouse_button_name(Qt::ExtraButton3), std::nullopt);
    // Ties the two functions together: every name given to a button must also be accepted as a
    // push-to-talk key, or a captured button could not be used.
    for (Qt::MouseButton b :
         {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
        EXPECT_TRUE(core::is_push_to_talk_key(*ui::mouse_button_name(b)));
}

// --- Listening at launch ------------------------------------------------------------------------

TEST_F(OptionsDialogTest, AtLaunchListeningStartsAsIfStartWerePressedOnlyWhenTheOptionIsOn) {
    open_window();
    ui::start_listening_if_asked_at_launch();
    EXPECT_TRUE(log().empty()) << log_dump();

    core::change_options([](core::Options& o) { o.start_listening_at_launch = true; });
    drain_posted_tasks();
    // Changing the option logs a line of its own. Counting from here leaves it out of the
    // comparison.
    const std::size_t before = log().size();
    ui::start_listening_if_asked_at_launch();
    // These tests have no speech model: Start's own refusal shows that Start was pressed.
    const std::vector<std::string> lines = log();
    // Only the lines added by the launch call: its announcement, then the line that a press of
    // Start gives without a model.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
                ElementsAre("Starting to listen at launch (\"start_listening_at_launch\" is on).",
                            kRestartStartLine));

    // Already listening: nothing more.
    start_listening();
    const std::size_t listening = log().size();
    ui::start_listening_if_asked_at_launch();
    EXPECT_EQ(log().size(), listening);
}

TEST_F(OptionsDialogTest, TheTaskForTheFirstShowingRunsOnceWithTheLogAreaInPlace) {
    open_window();
    int runs = 0;
    // Registered before the window is shown. The task prints a line, which shows that the log area
    // can already take text when it runs.
    window->when_first_shown([&] {
        ++runs;
        core::print_to_ui("Warning: an options file line");
    });
    // Running the event loop alone must not start the task; it waits for the window to be shown.
    drain_posted_tasks();
    EXPECT_EQ(runs, 0);
    window->show();
    drain_posted_tasks();
    EXPECT_EQ(runs, 1);
    // The whole text is compared, so the line must be there once and with nothing around it.
    EXPECT_EQ(child<QPlainTextEdit>(window.get(), "log_area")->toPlainText(),
              "Warning: an options file line");
    // Hiding and showing again is not a first showing, so the count must stay at one.
    window->hide();
    window->show();
    drain_posted_tasks();
    EXPECT_EQ(runs, 1);
}

}  // namespace
