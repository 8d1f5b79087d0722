/*
 * Builds the row and its level bar, and fills them by polling a source callback from a QTimer.
 * set_listening starts and stops that timer; each tick runs look(), which takes one snapshot and
 * hands its parts to the bar and the labels. The bar falls by a fixed step per look, so the
 * timer's interval also sets how fast it drops. look() picks the interval itself, from the
 * push-to-talk state it has just seen.
 */
#include "ui/hearing_view.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "listener/recognizer.h"
#include "ui/widgets_util.h"

namespace ui {

namespace {

const QColor kBarColour(0x2E, 0xA0, 0x43);
const QColor kDimmedBarColour(0xA0, 0xA0, 0xA0);
const QColor kTroughColour(0xE4, 0xE4, 0xE4);
const char* const kEllipsis = "\u2026";

// Sets the text only when it differs, so an unchanged label is never laid out or repainted.
void set_text(QLabel* label, const std::string& text) {
    const QString shown = qtext(text);
    if (label->text() != shown)
        label->setText(shown);
}

// Cuts off the fraction of a second and formats in local time, so a detection at 14:03:07.9 reads
// 14:03:07.
std::string wall_time(std::chrono::system_clock::time_point at) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds).toString("HH:mm:ss").toStdString();
}

}  // namespace

// Rebuilds the text word by word. "open [unk] door" becomes "open … door", while "[unk] [unk]" has
// no known word and becomes a single "… (not a keyword)".
std::string shown_heard_words(const std::string& text) {
    const std::string unknown = listener::kUnknownWord;
    std::string shown;
    bool known = false;
    for (std::size_t at = 0; at < text.size();) {
        // At the last word find() gives npos, and the cap turns that into text.size(). Without it,
        // space + 1 would wrap to 0 and the loop would start over.
        const std::size_t space = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, space - at);
        at = space + 1;
        // Leading, doubled and trailing spaces give empty words; skipping them keeps stray
        // separators out of the result.
        if (word.empty())
            continue;
        if (!shown.empty())
            shown += ' ';
        if (word == unknown) {
            shown += kEllipsis;
        } else {
            shown += word;
            known = true;
        }
    }
    // Text that is empty or only spaces leaves shown empty and comes back as an empty string, not
    // as "not a keyword".
    if (!shown.empty() && !known)
        return std::string(kEllipsis) + " (not a keyword)";
    return shown;
}

LevelBar::LevelBar() {
    setObjectName("hearing_level");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip("The microphone's level");
}

// The vertical policy is Fixed, so this height is the bar's real height: half a text line, but at
// least 8 pixels. The width is only a wish, since the bar expands.
QSize LevelBar::sizeHint() const {
    return {120, std::max(8, fontMetrics().height() / 2)};
}

// A louder level shows at once, a quieter one is approached in steps: with -10 shown and -40
// coming in, max(-40, -12) gives -12. From 0 dB to empty takes 30 looks, 1.5 seconds at 50 ms
// each.
void LevelBar::show_level(float db) {
    const int before = filled_pixels();
    shown_db_ = std::clamp(std::max(db, shown_db_ - kFallDbPerLook), kLowestDb, 0.0f);
    // shown_db_ moves even when no pixel changes, so small steps add up until one needs a repaint.
    if (filled_pixels() != before)
        update();
}

void LevelBar::clear() {
    const int before = filled_pixels();
    shown_db_ = kLowestDb;
    if (before != 0)
        update();
}

// Maps -60..0 dB linearly to 0..1, so -15 dB gives 45 / 60 = 0.75. The clamp in show_level keeps
// the result in that range.
double LevelBar::filled() const {
    return (shown_db_ - kLowestDb) / -kLowestDb;
}

void LevelBar::set_dimmed(bool dimmed) {
    if (dimmed == dimmed_)
        return;
    dimmed_ = dimmed;
    update();
}

// Both the repaint checks and paintEvent use this rounding, so a skipped update() never hides a
// visible change. At 0.75 and 120 pixels it gives 90.
int LevelBar::filled_pixels() const {
    return static_cast<int>(std::lround(filled() * width()));
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kTroughColour);
    QRect fill = rect();
    fill.setWidth(filled_pixels());
    painter.fillRect(fill, dimmed_ ? kDimmedBarColour : kBarColour);
}

// The widgets are created without a parent; adding them to the grid installed on this view makes
// them its children, so Qt deletes them with it.
HearingView::HearingView(Source source) : source_(std::move(source)) {
    setObjectName("hearing_view");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);

    bar_ = new LevelBar;
    push_to_talk_ = new QLabel;
    push_to_talk_->setObjectName("hearing_push_to_talk");
    push_to_talk_->hide();
    words_ = new QLabel;
    words_->setObjectName("hearing_words");
    // Plain text keeps QLabel from reading words that look like markup as rich text.
    words_->setTextFormat(Qt::PlainText);
    words_->setMinimumWidth(1);  // long words are cut by the window, never widen it
    detection_ = new QLabel;
    detection_->setObjectName("hearing_detection");
    detection_->setTextFormat(Qt::PlainText);
    detection_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* level = new QHBoxLayout;
    level->setSpacing(6);
    level->addWidget(new QLabel("Microphone:"));
    level->addWidget(bar_, 1);
    grid->addLayout(level, 0, 0);
    grid->addWidget(push_to_talk_, 0, 1, Qt::AlignRight);
    grid->addWidget(words_, 1, 0);
    grid->addWidget(detection_, 1, 1, Qt::AlignRight);
    grid->setColumnStretch(0, 1);

    timer_ = new QTimer(this);
    timer_->setInterval(kLookIntervalMs);
    connect(timer_, &QTimer::timeout, this, [this] { look(); });
    // Must stay last: it uses the timer, the bar and the labels created above.
    set_listening(false);
}

// Calling it with true while the looks are running changes nothing, so the words on show are not
// reset.
void HearingView::set_listening(bool listening) {
    if (listening) {
        if (!timer_->isActive()) {
            set_text(words_, "Heard: (nothing yet)");
            // The interval is given again because the last session may have ended at the slower
            // closed rate.
            timer_->start(kLookIntervalMs);
        }
        return;
    }
    timer_->stop();
    bar_->clear();
    bar_->set_dimmed(false);
    push_to_talk_->hide();
    set_text(words_, "Not listening");
}

bool HearingView::looking() const {
    return timer_->isActive();
}

int HearingView::look_interval_ms() const {
    return timer_->interval();
}

// Also works when called without the timer running; the interval is then left alone.
void HearingView::look() {
    const listener::HearingSnapshot seen = source_();
    const bool push_to_talk = seen.push_to_talk != listener::PushToTalkShown::off;
    const bool closed = seen.push_to_talk == listener::PushToTalkShown::closed;
    // Closed, the bar rests: nothing is listened to, and repainting it 20 times a second would
    // cost more than the whole closed listener.
    if (closed)
        bar_->clear();
    else
        bar_->show_level(seen.level_db);
    // Set on every look, so the normal colour returns with the first look that finds push-to-talk
    // no longer closed.
    bar_->set_dimmed(closed);
    // Closed, a press shows within a quarter of a second, and the UI thread sleeps meanwhile.
    if (const int interval = closed ? kClosedLookIntervalMs : kLookIntervalMs;
        timer_->isActive() && timer_->interval() != interval)
        timer_->setInterval(interval);
    if (push_to_talk) {
        set_text(push_to_talk_,
                 "Push-to-talk (" + seen.push_to_talk_key + (closed ? "): closed" : "): open"));
    }
    push_to_talk_->setVisible(push_to_talk);
    // Missing sound outranks any text. With sound but no text the label keeps what it showed, so
    // the last words stay readable through a pause.
    if (seen.no_sound)
        set_text(words_, "No sound from the microphone");
    else if (!seen.text.empty())
        set_text(words_, "Heard: " + shown_heard_words(seen.text));
    if (seen.last_detection) {
        set_text(detection_, "Last: '" + seen.last_detection->keyword + "' at " +
                                 wall_time(seen.last_detection->at));
    }
}

}  // namespace ui
