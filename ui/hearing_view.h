#pragma once

// The row of the main window that shows what the listener hears: the microphone's level as a
// bar, the push-to-talk state where push-to-talk is on, the recognizer's words and the last
// detection. While listening it looks at the listener's snapshot 20 times a second (a timer of
// the UI thread; the worker never posts to it) and repaints only what changed, 4 times a second
// while push-to-talk is closed; otherwise it rests.

#include <QWidget>
#include <functional>
#include <string>

#include "listener/hearing_board.h"

class QLabel;
class QTimer;

namespace ui {

// The recognizer's words as the view shows them: "[unk]" (speech that is no keyword) as "…",
// and words that are all unknown as "… (not a keyword)".
std::string shown_heard_words(const std::string& text);

// The level bar: dB below full scale from -60 (empty) to 0 (full). Falls back smoothly, so a
// short sound stays visible.
class LevelBar : public QWidget {
  public:
    LevelBar();
    // One look's level; the bar falls by at most kFallDbPerLook from the one shown before.
    void show_level(float db);
    // Empty at once.
    void clear();
    // How much of the bar is filled, from 0 to 1.
    double filled() const;
    // Dims the bar (push-to-talk closed: nothing is listened to).
    void set_dimmed(bool dimmed);
    QSize sizeHint() const override;

    static constexpr float kFallDbPerLook = 2.0f;
    static constexpr float kLowestDb = -60.0f;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int filled_pixels() const;
    float shown_db_ = kLowestDb;
    bool dimmed_ = false;
};

class HearingView : public QWidget {
  public:
    using Source = std::function<listener::HearingSnapshot()>;
    static constexpr int kLookIntervalMs = 50;
    // While push-to-talk is closed: nothing is heard, and the bar rests.
    static constexpr int kClosedLookIntervalMs = 250;

    // `source` gives the snapshot at each look: listener::take_hearing_snapshot in the program.
    explicit HearingView(Source source);

    // Listening or not: starts or stops the looks. Not listening, the bar is empty and the words
    // say so; the last detection stays.
    void set_listening(bool listening);
    bool looking() const;
    // The time between two looks now.
    int look_interval_ms() const;
    // One look at the source, as the timer takes it.
    void look();

  private:
    Source source_;
    QTimer* timer_ = nullptr;
    LevelBar* bar_ = nullptr;
    QLabel* push_to_talk_ = nullptr;
    QLabel* words_ = nullptr;
    QLabel* detection_ = nullptr;
};

}  // namespace ui
