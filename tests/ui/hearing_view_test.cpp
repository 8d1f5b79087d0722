// The main window's view of what the listener hears, on Qt's offscreen platform, fed scripted
// snapshots: the level bar, the push-to-talk state, the recognizer's words and the last
// detection; it looks only while listening.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <chrono>
#include <string>

#include "listener/hearing_board.h"
#include "tests/ui/ui_test_support.h"
#include "ui/hearing_view.h"

namespace {

using namespace ui_testing;

struct WordsCase {
    const char* heard;
    const char* shown;
};

class ShownWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(ShownWordsTest, UnknownSpeechIsShownAsSuch) {
    EXPECT_EQ(ui::shown_heard_words(GetParam().heard), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShownWordsTest,
                         testing::Values(WordsCase{"", ""}, WordsCase{"jump", "jump"},
                                         WordsCase{"look back", "look back"},
                                         WordsCase{"[unk]", "\u2026 (not a keyword)"},
                                         WordsCase{"[unk] [unk]", "\u2026 (not a keyword)"},
                                         WordsCase{"[unk] jump [unk]", "\u2026 jump \u2026"},
                                         WordsCase{"jump  map", "jump map"}));

class HearingViewTest : public testing::Test {
  protected:
    void SetUp() override { qt_app(); }

    QString text(const char* name) { return view.findChild<QLabel*>(name)->text(); }
    bool shown(const char* name) { return view.findChild<QLabel*>(name)->isVisibleTo(&view); }
    ui::LevelBar* bar() { return view.findChild<ui::LevelBar*>("hearing_level"); }

    listener::HearingSnapshot next;
    int looks = 0;
    ui::HearingView view{[this] {
        ++looks;
        return next;
    }};
};

TEST_F(HearingViewTest, ShowsTheLevelThePushToTalkStateTheWordsAndTheLastDetection) {
    view.resize(400, 60);
    view.set_listening(true);
    EXPECT_TRUE(view.looking());
    EXPECT_EQ(text("hearing_words"), "Heard: (nothing yet)");

    const auto at = std::chrono::system_clock::from_time_t(1700000000);
    next.level_db = -30.0f;
    next.text = "[unk] jump";
    next.text_ended = true;
    next.last_detection = listener::HeardDetection{"jump", at};
    next.push_to_talk = listener::PushToTalkShown::closed;
    next.push_to_talk_key = "f13";
    view.look();
    // Closed: the bar rests.
    EXPECT_DOUBLE_EQ(bar()->filled(), 0.0);
    EXPECT_EQ(text("hearing_words"), "Heard: \u2026 jump");
    EXPECT_EQ(text("hearing_push_to_talk"), "Push-to-talk (f13): closed");
    EXPECT_TRUE(shown("hearing_push_to_talk"));
    const QString time = QDateTime::fromSecsSinceEpoch(1700000000).toString("HH:mm:ss");
    EXPECT_EQ(text("hearing_detection"), "Last: 'jump' at " + time);

    next.push_to_talk = listener::PushToTalkShown::open;
    view.look();
    EXPECT_DOUBLE_EQ(bar()->filled(), 0.5);

    // Silence: the bar falls back step by step; the words and the detection stay.
    next = {};
    view.look();
    EXPECT_NEAR(bar()->filled(), (60.0 - 30.0 - ui::LevelBar::kFallDbPerLook) / 60.0, 1e-6);
    for (int i = 0; i < 20; ++i)
        view.look();
    EXPECT_DOUBLE_EQ(bar()->filled(), 0.0);
    EXPECT_EQ(text("hearing_words"), "Heard: \u2026 jump");
    EXPECT_EQ(text("hearing_detection"), "Last: 'jump' at " + time);
    // Push-to-talk off: no state shown.
    EXPECT_FALSE(shown("hearing_push_to_talk"));

    next.push_to_talk = listener::PushToTalkShown::open;
    next.push_to_talk_key = "mouse4";
    view.look();
    EXPECT_EQ(text("hearing_push_to_talk"), "Push-to-talk (mouse4): open");

    next.no_sound = true;
    view.look();
    EXPECT_EQ(text("hearing_words"), "No sound from the microphone");

    view.set_listening(false);
    EXPECT_FALSE(view.looking());
    EXPECT_EQ(text("hearing_words"), "Not listening");
    EXPECT_FALSE(shown("hearing_push_to_talk"));
    EXPECT_EQ(text("hearing_detection"), "Last: 'jump' at " + time);
}

// While listening the view looks about 20 times a second, by its own timer; not listening, never.
TEST_F(HearingViewTest, LooksByItsTimerOnlyWhileListening) {
    EXPECT_FALSE(view.looking());
    view.set_listening(true);
    ASSERT_TRUE(pump_until([this] { return looks >= 3; }));
    view.set_listening(false);
    const int seen = looks;
    drain_posted_tasks();
    EXPECT_EQ(looks, seen);
    EXPECT_EQ(ui::HearingView::kLookIntervalMs, 50);
}

// While push-to-talk is closed the view looks 4 times a second, and at the usual pace again as
// soon as a look finds it open or off; it goes on looking all the while.
TEST_F(HearingViewTest, LooksLessOftenWhilePushToTalkIsClosed) {
    using Shown = listener::PushToTalkShown;
    view.set_listening(true);
    EXPECT_EQ(view.look_interval_ms(), ui::HearingView::kLookIntervalMs);
    const std::pair<Shown, int> steps[] = {
        {Shown::closed, ui::HearingView::kClosedLookIntervalMs},
        {Shown::closed, ui::HearingView::kClosedLookIntervalMs},
        {Shown::open, ui::HearingView::kLookIntervalMs},
        {Shown::closed, ui::HearingView::kClosedLookIntervalMs},
        {Shown::off, ui::HearingView::kLookIntervalMs},
    };
    for (const auto& [shown, interval] : steps) {
        next.push_to_talk = shown;
        const int before = looks;
        ASSERT_TRUE(pump_until([&] { return looks > before; }));
        EXPECT_EQ(view.look_interval_ms(), interval) << static_cast<int>(shown);
        EXPECT_TRUE(view.looking());
    }
    next.push_to_talk = Shown::closed;
    view.look();
    // A new start of listening looks at the usual pace until it sees push-to-talk closed.
    view.set_listening(false);
    view.set_listening(true);
    EXPECT_EQ(view.look_interval_ms(), ui::HearingView::kLookIntervalMs);
}

class MainWindowHearingTest : public UiTest {};

// The view is its own row of the main window, between the settings and the log.
TEST_F(MainWindowHearingTest, TheViewStandsBetweenTheSettingsAndTheLog) {
    open_window();
    window->show();
    auto* view = window->findChild<ui::HearingView*>("hearing_view");
    ASSERT_NE(view, nullptr);
    auto* slider = window->findChild<QSlider*>("debounce_slider");
    auto* log_area = window->findChild<QPlainTextEdit*>("log_area");
    const int view_top = view->mapTo(window.get(), QPoint(0, 0)).y();
    EXPECT_GT(view_top, slider->mapTo(window.get(), QPoint(0, slider->height())).y());
    EXPECT_LT(view_top + view->height(), log_area->mapTo(window.get(), QPoint(0, 0)).y() + 1);
    EXPECT_FALSE(view->looking());
    EXPECT_EQ(view->findChild<QLabel*>("hearing_words")->text(), "Not listening");
}

}  // namespace
