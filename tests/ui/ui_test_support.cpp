/*
 * Drives a real main window for UI tests and puts the process back as it was afterwards.
 * `UiTest::SetUp` points the shared state at a temporary folder, then starts log capture and
 * diverts error boxes into vectors guarded by `mutex_`; `TearDown` undoes this once pending work
 * has run out. Waiting goes through `pump_until`, which keeps the event loop running so posted
 * tasks can finish. `OpenerOnPath` swaps the process-wide PATH and learns what its script received
 * through a file.
 */
#include "tests/ui/ui_test_support.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/error_box.h"
#include "core/log.h"
#include "core/post.h"
#include "core/services.h"
#include "core/state.h"
#include "listener/listening.h"
#include "ui/dialogs.h"

namespace ui_testing {

QApplication& qt_app() {
    // QApplication keeps references to argc and argv, so these must live as long as it does. The
    // instance is shared by later calls and is not deleted here.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

void drain_posted_tasks() {
    // Shared ownership keeps the flag valid if the wait times out and the posted task runs after
    // this function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    core::post_to_ui(0, [done] { *done = true; });
    // The log area takes its lines in batches: the last one may come after the task above.
    ASSERT_TRUE(
        pump_until([&] { return done->load() && core::messages_queued_for_log_area() == 0; }));
}

void choose(QComboBox* combo, const QString& text) {
    int index = combo->findText(text, Qt::MatchExactly);
    if (index < 0)
        index = combo->findData(text, Qt::UserRole, Qt::MatchExactly);
    ASSERT_GE(index, 0) << "the drop-down offers no " << text.toStdString();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    // This moves only the highlight in the open list; the Return key below is what makes the combo
    // box take the item.
    view->setCurrentIndex(combo->model()->index(index, 0));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    ASSERT_FALSE(view->isVisible()) << "the list did not close on Return";
}

core::ProfileSet example_profiles() {
    core::ProfileSet set;
    set.set("Space Trader", {{"jump", "space"}, {"reload", "r"}, {"map", "m"}});
    set.set("Text Editor", {{"save it", "ctrl+s"}, {"undo that", "ctrl+z"}});
    return set;
}

void PrintTo(const Box& box, std::ostream* os) {
    *os << "box \"" << box.title << "\": \"" << box.text << "\"";
}

namespace {
const char* kArgumentsEnd = "--end--";
}

OpenerOnPath::OpenerOnPath(Kind kind) {
    if (const char* path = std::getenv("PATH"))
        saved_path_ = path;
    const auto opener = bin_ / "xdg-open";
    if (kind != Kind::missing) {
        // The shell's printf repeats its format for each argument, so `a b` gives "a", "b" and the
        // end marker on separate lines. The marker comes last, which tells a finished file from a
        // partly written one.
        testing_support::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" '" +
                                                std::string(kArgumentsEnd) + "' > '" +
                                                (bin_ / "arguments").string() + "'\n");
        std::filesystem::permissions(
            opener, kind == Kind::recording
                        ? std::filesystem::perms::owner_all
                        : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // PATH is replaced, not extended, so an opener installed on the machine can't be found in the
    // `missing` case.
    setenv("PATH", bin_.path().c_str(), 1);
}

OpenerOnPath::~OpenerOnPath() {
    // An unset PATH differs from an empty one, hence the optional.
    if (saved_path_)
        setenv("PATH", saved_path_->c_str(), 1);
    else
        unsetenv("PATH");
}

std::optional<std::vector<std::string>> OpenerOnPath::wait_for_arguments() {
    const auto file = bin_ / "arguments";
    const std::string end = std::string(kArgumentsEnd) + "\n";
    std::string text;
    const bool ran = pump_until([&] {
        if (!std::filesystem::exists(file))
            return false;
        text = testing_support::read_file(file);
        return text.ends_with(end);
    });
    if (!ran)
        return std::nullopt;
    std::vector<std::string> arguments;
    // Cuts off the end marker: "a\nb\n--end--\n" leaves "a\nb\n", which gives two arguments.
    std::istringstream lines(text.substr(0, text.size() - end.size()));
    for (std::string line; std::getline(lines, line);)
        arguments.push_back(line);
    return arguments;
}

void UiTest::SetUp() {
    qt_app();
    core::reset_state();
    core::set_paths(core::make_paths(dir.path()));
    std::filesystem::create_directories(dir / "config");
    log_.emplace();
    // The hook captures `this`, so TearDown must remove it before the fixture dies. A test that
    // installs an empty hook gets nothing recorded in `boxes()`.
    core::set_error_box_details_hook(
        [this](const std::string& title, const std::string& text, const std::string& details) {
            // Both vectors grow under one lock, so equal indexes describe the same box.
            std::lock_guard lock(mutex_);
            boxes_.push_back({title, text});
            box_details_.push_back(details);
        });
}

void UiTest::TearDown() {
    // A stop's last step, the button coming back, is a task 200 ms later.
    if (core::is_listening) {
        listener::stop_listening();
        pump_until([] { return !core::is_listening; });
    }
    // A failed assertion in here returns only from that function, so the cleanup below still runs.
    drain_posted_tasks();
    pump_until([this] {
        auto* toggle = window ? window->findChild<QWidget*>("toggle_button") : nullptr;
        return toggle == nullptr || toggle->isEnabled();
    });
    window.reset();
    core::change_services([](core::Services& s) {
        s.list_microphones = nullptr;
        s.microphone_name = nullptr;
    });
    core::set_error_box_details_hook({});
    // The text has to be taken before `log_` is reset, because `log_dump()` reads from it.
    const std::string dump = HasFailure() ? log_dump() : std::string();
    log_.reset();
    core::reset_state();
    if (HasFailure())
        std::cout << "log:\n" << dump;
}

ui::MainWindow& UiTest::open_window(const core::ProfileSet& profiles) {
    // When a window is already open, the new one is constructed before the old one is destroyed.
    window = std::make_unique<ui::MainWindow>();
    window->fill(profiles);
    return *window;
}

void UiTest::start_listening() {
    core::is_listening = true;
}

std::vector<std::string> UiTest::log() const {
    return log_->lines();
}

int UiTest::log_count(const std::string& line) const {
    return log_->count_line(line);
}

std::string UiTest::log_dump() const {
    std::string out;
    for (const auto& line : log())
        out += "  | " + line + "\n";
    return out;
}

std::vector<Box> UiTest::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::string> UiTest::box_details() const {
    std::lock_guard lock(mutex_);
    return box_details_;
}

bool UiTest::stop_lines_logged(std::size_t from) const {
    const auto lines = log();
    // Adding to `i` avoids the unsigned wrap that `size() - 2` would give for a log of fewer than
    // two lines. The three lines must be adjacent: with five lines, the last start tried is index
    // 2.
    for (std::size_t i = from; i + 2 < lines.size(); ++i) {
        if (lines[i] == listener::rule_line() && lines[i + 1] == kStopLine &&
            lines[i + 2] == listener::rule_line())
            return true;
    }
    return false;
}

std::filesystem::path UiTest::settings_file() const {
    return core::paths().SETTINGS_FILE_PATH;
}

bool UiTest::settings_saved() const {
    return std::filesystem::exists(settings_file());
}

std::string UiTest::settings_text() const {
    return testing_support::read_file(settings_file());
}

}  // namespace ui_testing
