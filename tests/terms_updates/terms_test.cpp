// The terms dialog, driven through its widgets while handle_tos_agreement waits for it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/error_box.h"
#include "core/json.h"
#include "core/log.h"
#include "core/state.h"
#include "terms_updates/terms.h"
#include "tests/support/case_name.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/terms_updates/qt_test_app.h"

namespace {

namespace fs = std::filesystem;
using terms_updates_test::qt_app;

using testing_support::CaseName;

// Non-ASCII on purpose: the text is UTF-8 and shown unchanged.
const std::string kTerms =
    "TERMS OF SERVICE \xe2\x80\x93 Brenvale 1.0.4\n\n"
    "\xc2\xa7"
    "1 Use. Caf\xc3\xa9 customers and everybody else may use the program. "
    "A long line that the dialog wraps at word boundaries rather than cutting it off.\n"
    "\xc2\xa7"
    "2 Privacy \xe2\x9c\x93\n";

// Waits for the terms dialog to appear inside handle_tos_agreement's wait and hands it to
// `action`. A dialog still open after the deadline is refused, so a broken test cannot hang.
class DialogDriver {
  public:
    // Polling starts here, so the driver has to be built before handle_tos_agreement is called:
    // that call does not return while the dialog is open, and the timeouts are delivered by the
    // event loop running inside it.
    explicit DialogDriver(std::function<void(QDialog*)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    bool saw_dialog() const { return seen_; }

  private:
    // Runs every 10 ms. The first poll that finds the dialog runs the action once; later polls
    // just watch the clock. A modal widget with another object name is left alone.
    void poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != "tos_dialog")
            return;
        if (!seen_) {
            // Set before the action runs, because an action that lets events through could bring
            // poll() back in here and start itself a second time.
            seen_ = true;
            started_ = std::chrono::steady_clock::now();
            action_(dialog);
        } else if (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(20)) {
            ADD_FAILURE() << "the terms dialog stayed open";
            // Ends the wait, so the test goes on to its remaining checks with the failure already
            // recorded.
            dialog->reject();
        }
    }

    std::function<void(QDialog*)> action_;
    QTimer timer_;
    bool seen_ = false;
    // Has a meaning only once seen_ is true; the 20 seconds count from the first sight of the
    // dialog, not from the driver's construction.
    std::chrono::steady_clock::time_point started_;
};

// This and the two lookups below go by object name and type, and give null when the dialog has no
// such child.
QCheckBox* checkbox(QDialog* d) {
    return d->findChild<QCheckBox*>("tos_checkbox");
}
QPushButton* accept_button(QDialog* d) {
    return d->findChild<QPushButton*>("tos_accept_button");
}
QPushButton* deny_button(QDialog* d) {
    return d->findChild<QPushButton*>("tos_deny_button");
}
// Qt reads a single "&" in a button's text as a shortcut mark and draws "&&" as "&", so "Deny &&
// Exit" comes back as "Deny & Exit". text() returns a copy, which is what replace() changes.
std::string shown_text(const QPushButton* b) {
    return b->text().replace("&&", "&").toStdString();
}

// Gives a test fresh core state, a temporary resource folder, a log capture and a record of the
// error boxes in place of real ones.
class TermsTest : public testing::Test {
  protected:
    void SetUp() override {
        core::reset_state();
        core::set_paths(core::make_paths(resources_.path()));
        // Only the settings folder is made. The folder of the terms file is left out, so a test
        // that writes no terms finds none.
        fs::create_directories(resources_ / "config");
        log_.emplace();
        // The hook holds a pointer to this fixture, which is why TearDown has to take it out
        // before the fixture is destroyed.
        core::set_error_box_hook([this](const std::string& title, const std::string& text) {
            boxes_.emplace_back(title, text);
        });
        main_window_.show();
    }
    void TearDown() override {
        log_.reset();
        core::set_error_box_hook(nullptr);
    }

    // The version in the file name is the one the expected titles, log lines and saved settings
    // also carry; they have to change together.
    fs::path terms_path() const { return resources_ / "tos_versions" / "TOS_v1.0.4.txt"; }
    void write_terms(const std::string& bytes) { testing_support::write_file(terms_path(), bytes); }
    fs::path settings_path() const { return resources_ / "config" / "settings.json"; }

    bool logged(const std::string& line) const { return log_->count_line(line) > 0; }

    // Refused: status 0, the refusal line, nothing recorded.
    void expect_refused(std::optional<int> status) {
        // An empty optional is not equal to 0, so "carry on with the start" cannot pass for a
        // refusal.
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(logged("TOS denied. Exiting application."));
        // "0.0" is what the setting holds after reset_state, as long as nothing has been accepted.
        EXPECT_EQ(core::TOS_ACCEPTED_VERSION.get(), "0.0");
        EXPECT_FALSE(fs::exists(settings_path()));
    }

    // First: the widgets below need the application object.
    QApplication& app_ = qt_app();
    testing_support::TempDir resources_;
    QWidget main_window_;
    std::optional<testing_support::LogCapture> log_;
    std::vector<std::pair<std::string, std::string>> boxes_;
};

TEST_F(TermsTest, TermsAcceptedForThisVersionAreNotAskedAgainNorRead) {
    // No terms file at all: it must not even be looked at.
    core::TOS_ACCEPTED_VERSION.store("1.0.4");
    // Not expected to act. If the dialog did appear, refusing it would let the call return and the
    // checks below report it.
    DialogDriver driver([](QDialog* d) { d->reject(); });

    EXPECT_EQ(terms_updates::handle_tos_agreement(&main_window_), std::nullopt);

    EXPECT_FALSE(driver.saw_dialog());
    // An attempt to read the absent file would have left a FATAL ERROR line and an error box.
    EXPECT_TRUE(log_->lines().empty());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(TermsTest, TheDialogShowsTheTermsAndAcceptsOnlyOnceTheBoxIsChecked) {
    write_terms(kTerms);
    // The checks run inside handle_tos_agreement. A failing ASSERT leaves just this lambda, with
    // the dialog still open; the driver's deadline then closes it.
    DialogDriver driver([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "Terms of Service - Version 1.0.4");
        EXPECT_EQ(d->parentWidget(), &main_window_);
        EXPECT_TRUE(d->isModal());

        auto* text = d->findChild<QPlainTextEdit*>("tos_text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText().toStdString(), kTerms);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(text->font().family().toStdString(), "Courier");
        EXPECT_EQ(text->font().pointSize(), 10);

        ASSERT_NE(checkbox(d), nullptr);
        ASSERT_NE(deny_button(d), nullptr);
        ASSERT_NE(accept_button(d), nullptr);
        EXPECT_EQ(checkbox(d)->text().toStdString(),
                  "I have read and agree to the Terms of Service and Privacy Policy.");
        EXPECT_EQ(shown_text(deny_button(d)), "Deny & Exit");
        EXPECT_EQ(shown_text(accept_button(d)), "Accept Terms");
        EXPECT_LT(deny_button(d)->geometry().left(), accept_button(d)->geometry().left());
        // The Active group is named so that the result does not depend on whether the dialog has
        // the focus.
        EXPECT_EQ(deny_button(d)->palette().color(QPalette::Active, QPalette::ButtonText),
                  QColor(Qt::red));
        // The colour name "green" is the darker (0, 128, 0), not Qt::green, which is (0, 255, 0).
        EXPECT_EQ(accept_button(d)->palette().color(QPalette::Active, QPalette::ButtonText),
                  QColor("green"));

        // Centred on the screen in whole pixels.
        QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Both halves are rounded down before the subtraction. A dialog 801 wide on a screen 1920
        // wide stands at 960 - 400 = 560, while (1920 - 801) / 2 would give 559.
        EXPECT_EQ(d->x(), screen.width() / 2 - d->width() / 2);
        EXPECT_EQ(d->y(), screen.height() / 2 - d->height() / 2);

        // Unchecked at first: "Accept Terms" does nothing.
        EXPECT_FALSE(checkbox(d)->isChecked());
        EXPECT_FALSE(accept_button(d)->isEnabled());
        // click() on a disabled button emits nothing, so the dialog has to be open still.
        accept_button(d)->click();
        EXPECT_TRUE(d->isVisible());
        checkbox(d)->click();
        EXPECT_TRUE(accept_button(d)->isEnabled());
        // The button must follow the box both ways: clearing the box takes the permission back.
        checkbox(d)->click();
        EXPECT_FALSE(accept_button(d)->isEnabled());
        checkbox(d)->click();
        EXPECT_TRUE(accept_button(d)->isEnabled());
        accept_button(d)->click();
    });

    EXPECT_EQ(terms_updates::handle_tos_agreement(&main_window_), std::nullopt);
    // Without this the test would pass even if the lambda with its checks had never run.
    EXPECT_TRUE(driver.saw_dialog());
}

TEST_F(TermsTest, AcceptanceIsSavedInTheSettingsFile) {
    write_terms(kTerms);
    core::TOS_ACCEPTED_VERSION.store("1.0.3");  // accepted before an upgrade
    DialogDriver driver([](QDialog* d) {
        checkbox(d)->click();
        accept_button(d)->click();
    });

    EXPECT_EQ(terms_updates::handle_tos_agreement(&main_window_), std::nullopt);

    EXPECT_TRUE(driver.saw_dialog());
    EXPECT_EQ(core::TOS_ACCEPTED_VERSION.get(), "1.0.4");
    std::string saved = testing_support::read_file(settings_path());
    // The raw text is searched first, which pins the spacing of the file; the next check reads the
    // value back through the parser.
    EXPECT_NE(saved.find("\"tos_accepted_version\": \"1.0.4\""), std::string::npos) << saved;
    EXPECT_EQ(core::json::string_member(saved, "tos_accepted_version"), "1.0.4");
    // Comparing the whole list also proves the order, loaded before saved, and that nothing else
    // was logged.
    EXPECT_EQ(log_->lines(),
              (std::vector<std::string>{"Successfully loaded TOS from: " + terms_path().string(),
                                        "TOS accepted and version 1.0.4 saved."}));
}

TEST_F(TermsTest, WindowsLineEndsAreShownAsLineBreaks) {
    write_terms("first line\r\nsecond line\r\n");
    std::string shown;
    DialogDriver driver([&](QDialog* d) {
        // Copied out while the dialog is open, since it must not be touched after the call has
        // returned.
        shown = d->findChild<QPlainTextEdit*>("tos_text")->toPlainText().toStdString();
        d->reject();
    });

    terms_updates::handle_tos_agreement(&main_window_);

    EXPECT_EQ(shown, "first line\nsecond line\n");
}

// --- Refusal ------------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    std::function<void(QDialog*, QWidget* main_window)> act;
};
// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public TermsTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, EndsWithStatusZeroAndRecordsNothing) {
    write_terms(kTerms);
    DialogDriver driver([this](QDialog* d) { GetParam().act(d, &main_window_); });

    auto status = terms_updates::handle_tos_agreement(&main_window_);

    EXPECT_TRUE(driver.saw_dialog());
    expect_refused(status);
}

// The last two cases never touch the dialog: closing the main window, or every window, also has to
// end the wait as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Ways, RefusalTest,
    testing::Values(Refusal{"DenyButton", [](QDialog* d, QWidget*) { deny_button(d)->click(); }},
                    Refusal{"DenyWithTheBoxChecked",
                            [](QDialog* d, QWidget*) {
                                // A checked box alone is no acceptance; the button pressed
                                // decides.
                                checkbox(d)->click();
                                deny_button(d)->click();
                            }},
                    Refusal{"CloseControl", [](QDialog* d, QWidget*) { d->close(); }},
                    Refusal{"MainWindowClosed", [](QDialog*, QWidget* main) { main->close(); }},
                    Refusal{"AllWindowsClosed",
                            [](QDialog*, QWidget*) { QApplication::closeAllWindows(); }}),
    CaseName());

TEST_F(TermsTest, EscapeDoesNotRefuse) {
    write_terms(kTerms);
    bool still_open = false;
    DialogDriver driver([&](QDialog* d) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // A plain QDialog rejects itself on Escape. sendEvent delivers the key before it returns,
        // so the next line already sees the outcome.
        QApplication::sendEvent(d, &press);
        still_open = d->isVisible();
        deny_button(d)->click();
    });

    EXPECT_EQ(terms_updates::handle_tos_agreement(&main_window_), 0);
    // The status is 0 whether Escape or the Deny button closed the dialog, so this flag is what
    // tells the two apart.
    EXPECT_TRUE(still_open);
}

// --- Unreadable terms ---------------------------------------------------------------------------

struct Unreadable {
    const char* name;
    std::function<void(const fs::path& terms)> prepare;
};
void PrintTo(const Unreadable& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableTermsTest : public TermsTest, public testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableTermsTest, EndsWithStatusOneAfterTheErrorBox) {
    GetParam().prepare(terms_path());
    DialogDriver driver([](QDialog* d) { d->reject(); });

    auto status = terms_updates::handle_tos_agreement(&main_window_);

    EXPECT_EQ(status, 1);
    EXPECT_FALSE(driver.saw_dialog());
    // An ASSERT, because the first line is indexed below.
    ASSERT_EQ(log_->lines().size(), 1u);
    const std::string prefix =
        "FATAL ERROR: Failed to read TOS file " + terms_path().string() + ": ";
    const std::string suffix = ". Exiting.";
    const std::string line = log_->lines()[0];
    // Keeps the unsigned subtraction below from wrapping round, and demands at least one character
    // of error text between prefix and suffix.
    ASSERT_GT(line.size(), prefix.size() + suffix.size()) << line;
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix);
    // The error's wording may vary with the cause and the system, so it is not spelled out but cut
    // from the log line and compared with the box text.
    std::string error = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, "TOS Read Error");
    EXPECT_EQ(boxes_[0].second, error);
    EXPECT_EQ(core::TOS_ACCEPTED_VERSION.get(), "0.0");
}

// Byte ff never occurs in UTF-8; e9 opens a three-byte sequence but a space follows; e2 82 ends
// before its third byte; ed a0 80 would encode the surrogate U+D800. The folder case puts a
// directory where the file should be.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableTermsTest,
    testing::Values(
        Unreadable{"Missing", [](const fs::path&) {}},
        Unreadable{"InvalidByte",
                   [](const fs::path& p) { testing_support::write_file(p, "Terms \xff text\n"); }},
        Unreadable{"Latin1",
                   [](const fs::path& p) { testing_support::write_file(p, "Caf\xe9 terms\n"); }},
        Unreadable{"CutSequence",
                   [](const fs::path& p) { testing_support::write_file(p, "Terms \xe2\x82"); }},
        Unreadable{"EncodedSurrogate",
                   [](const fs::path& p) { testing_support::write_file(p, "x \xed\xa0\x80 y"); }},
        Unreadable{"Folder", [](const fs::path& p) { fs::create_directories(p); }}),
    CaseName());

TEST_F(TermsTest, WithoutAMainWindowTheUnreadableTermsShowNoBox) {
    // No terms were written, so this is the missing-file case again: the status and the log line
    // stay the same, and just the box is dropped.
    EXPECT_EQ(terms_updates::handle_tos_agreement(nullptr), 1);
    EXPECT_TRUE(boxes_.empty());
    ASSERT_EQ(log_->lines().size(), 1u);
    // rfind with position 0 can match at the start alone, so 0 means "begins with" and anything
    // else gives npos.
    EXPECT_EQ(log_->lines()[0].rfind("FATAL ERROR: Failed to read TOS file ", 0), 0u);
}

}  // namespace
