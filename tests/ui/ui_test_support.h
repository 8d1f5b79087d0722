#pragma once

// A filled main window on Qt's offscreen platform with the real shared state, settings file,
// message log and listener control. A "running listener" here is one whose flag is set without
// a speech model: its stop is real (the three stop lines, the button), and a restart's start,
// 750 ms later, ends in "ERROR: Vosk Model not loaded. Cannot start.", which shows that the
// restart happened.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ordered_map.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "ui/main_window.h"

namespace ui_testing {

using namespace std::chrono_literals;
using testing_support::pump_until;

inline const std::string kStopLine = "🛑 Stop signal sent. Resources closing...";
inline const std::string kRestartStartLine = "ERROR: Vosk Model not loaded. Cannot start.";

QApplication& qt_app();

// Runs everything already posted to the UI thread without delay (a marker posted now runs after
// it) and every log line still queued for the log area.
void drain_posted_tasks();

// Chooses `text` in a drop-down the way a user does: opens its list, moves to the item and
// presses Return. The item is the one showing `text`, else the one whose value is `text` (the
// buffer size 2048 behind "2048 → 128 ms").
void choose(QComboBox* combo, const QString& text);

// The standard profiles of these tests.
core::ProfileSet example_profiles();

struct Box {
    std::string title;
    std::string text;
    bool operator==(const Box&) const = default;
};
void PrintTo(const Box& box, std::ostream* os);

// For the lifetime of the object, PATH is a folder holding a recording xdg-open, one that cannot
// be run, or none, so the real opener code meets each case.
class OpenerOnPath {
  public:
    enum class Kind { recording, not_executable, missing };
    explicit OpenerOnPath(Kind kind);
    ~OpenerOnPath();
    OpenerOnPath(const OpenerOnPath&) = delete;
    OpenerOnPath& operator=(const OpenerOnPath&) = delete;

    // The arguments the recording opener was started with, once it has run (while the event
    // loop keeps running); nullopt when it did not run before the deadline.
    std::optional<std::vector<std::string>> wait_for_arguments();

  private:
    testing_support::TempDir bin_;
    std::optional<std::string> saved_path_;
};

class UiTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and fills the main window for `profiles` (not shown).
    ui::MainWindow& open_window(const core::ProfileSet& profiles = example_profiles());

    // Pretends the listener runs (see the header comment).
    void start_listening();

    std::vector<std::string> log() const;
    int log_count(const std::string& line) const;
    std::string log_dump() const;
    std::vector<Box> boxes() const;
    // The informative text of each box in boxes(), in the same order ("" for a box without one).
    std::vector<std::string> box_details() const;
    // The three stop lines, in order, logged at or after line `from`.
    bool stop_lines_logged(std::size_t from = 0) const;
    // Waits for the restart's start (posted 750 ms after its stop).
    bool restart_start_seen() {
        return pump_until([this] { return log_count(kRestartStartLine) > 0; });
    }

    std::filesystem::path settings_file() const;
    bool settings_saved() const;
    std::string settings_text() const;

    testing_support::TempDir dir;
    std::unique_ptr<ui::MainWindow> window;

  private:
    mutable std::mutex mutex_;
    std::optional<testing_support::LogCapture> log_;
    std::vector<Box> boxes_;
    std::vector<std::string> box_details_;
};

}  // namespace ui_testing
