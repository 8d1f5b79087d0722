#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QTextOption>
#include <QVBoxLayout>
#include <cmath>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "core/error_box.h"
#include "core/log.h"
#include "core/post.h"
#include "core/standard_output.h"
#include "core/state.h"
#include "listener/listening.h"
#include "platform/desktop_open.h"
#include "platform/window_front.h"
#include "profiles/activation.h"
#include "profiles/hot_reload.h"
#include "terms_updates/terms.h"
#include "terms_updates/updates.h"
#include "ui/dialogs.h"
#include "ui/editor_launch.h"
#include "ui/hearing_view.h"
#include "ui/options_dialog.h"
#include "ui/settings_controls.h"
#include "ui/widgets_util.h"

namespace ui {

namespace {

// The log area keeps this many lines, the newest ones; older lines are dropped so a long session
// does not grow the window's memory without bound.
constexpr int kLogLinesKept = 10000;
// These two set only the size the log asks for in sizeHint; they do not limit the length of a
// message.
constexpr int kLogColumns = 60;
constexpr int kLogRows = 15;

// The X11 colours "gray" and "gray50".
const QColor kSeparatorGray(0xBE, 0xBE, 0xBE);
const QColor kVersionGray(0x7F, 0x7F, 0x7F);
const QColor kLinkColour(0x00, 0xA8, 0x96);

// A font by name with look-alikes to fall back on where the named one is not installed: the
// first family of the list that the system has is used.
QFont named_font(std::initializer_list<const char*> families, int point_size,
                 bool underline = false) {
    QStringList names;
    for (const char* family : families)
        names << family;
    QFont font;
    // Qt tries the families in the order given, so the preferred one has to come first.
    font.setFamilies(names);
    font.setPointSize(point_size);
    font.setUnderline(underline);
    return font;
}

QFont corbel(int point_size) {
    return named_font(
        {"Corbel", "Candara", "Segoe UI", "Carlito", "Open Sans", "Noto Sans", "DejaVu Sans"},
        point_size);
}

QFont bahnschrift(int point_size, bool underline = false) {
    return named_font({"Bahnschrift", "DIN Alternate", "Barlow", "Roboto Condensed",
                       "Nimbus Sans Narrow", "Arial Narrow", "DejaVu Sans Condensed"},
                      point_size, underline);
}

// Changes the colour on a copy of the palette and sets it back, leaving the other roles alone.
// WindowText is the role a QLabel draws its text with.
void set_text_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// A 1-pixel line in gray across the whole width.
QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // The line is nothing but its background: without this fill, a frame with no shape would draw
    // nothing and the Window colour below would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, kSeparatorGray);
    line->setPalette(palette);
    return line;
}

}  // namespace

// The message log: read-only, word-wrapped, 60 characters by 15 lines. (Outside the anonymous
// namespace: MainWindow::Controls, declared in the header, holds one.)
class LogArea : public QPlainTextEdit {
  public:
    LogArea() {
        setObjectName("log_area");
        setReadOnly(true);
        // With a fixed-width font, the width of one digit times the column count gives the room
        // for any 60 ordinary characters.
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // A word longer than the line, such as a path, is broken anywhere, so it needs no sideways
        // scrolling.
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The limit counts paragraphs, not wrapped rows, so a long message that wraps over three
        // rows uses up one.
        setMaximumBlockCount(kLogLinesKept);
    }

    // Adds up the text area and everything drawn around it. With digits 7.21 pixels wide, the text
    // needs 60 * 7.21 = 432.6, rounded up to 433; at 16 pixels a row, the height is 15 * 16 = 240
    // before frame and margins.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        const int frame = 2 * frameWidth();
        const int margin = 2 * static_cast<int>(std::ceil(document()->documentMargin()));
        // Room for the scroll bar, so a full log still shows 60 characters a line.
        const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // Rounding comes after the multiplication; rounding each digit up first would turn 7.21
        // into 8 and ask for 480 pixels instead of 433.
        const int text_width =
            static_cast<int>(std::ceil(metrics.horizontalAdvance(QLatin1Char('0')) * kLogColumns));
        const int text_height = QFontMetrics(font()).lineSpacing() * kLogRows;
        return {text_width + cursorWidth() + frame + margin + scroll_bar,
                text_height + frame + margin};
    }

    // Appends one message as its own line(s) and brings the end of the log into view.
    void append_message(const std::string& message) {
        appendPlainText(QString::fromStdString(message));
        // appendPlainText follows the end only if the view was already there, so this also brings
        // back a log the user had scrolled up.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
};

namespace {

// The maker link: a left click opens the home page.
class LinkLabel : public QLabel {
  public:
    explicit LinkLabel(const QString& text) : QLabel(text) {}

  protected:
    // Acts on the press, without waiting for the release. Other buttons keep QLabel's own
    // handling.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            open_halvory();
            event->accept();
            return;
        }
        QLabel::mousePressEvent(event);
    }
};

}  // namespace

namespace {

void bring_forward(QWidget* window) {
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    // On X11 the toolkit's own activation is a request of the program, which a window manager
    // may refuse to a program in the background; the platform asks as the user's task bar does.
    const QString system = QGuiApplication::platformName();
    if (system == "xcb" || system == "windows")
        platform::bring_window_to_front(static_cast<std::uintptr_t>(window->winId()));
    else
        window->activateWindow();
}

}  // namespace

void bring_program_forward() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (dynamic_cast<MainWindow*>(window) != nullptr && window->isVisible())
            bring_forward(window);
    }
    if (QWidget* waiting = QApplication::activeModalWidget(); waiting && waiting->isVisible())
        bring_forward(waiting);
}

void open_halvory() {
    try {
        platform::open_url(core::HOME_PAGE_URL());
    } catch (const std::exception& e) {
        core::print_to_standard_output(std::string("Could not open browser: ") + e.what());
    }
}

MainWindow::MainWindow() {
    setObjectName("main_window");
    setWindowIcon(QIcon(QString::fromStdString((core::paths().ASSETS_PATH / "icon.png").string())));
}

MainWindow::~MainWindow() {
    if (filled_) {
        core::main_window_exists = false;
        core::set_error_box_owner(nullptr);
        core::detach_log_area();
        listener::set_button_view(nullptr);
        profiles::set_profile_label_view(nullptr);
    }
}

void MainWindow::set_title_and_close_handling() {
    setWindowTitle("Brenvale");
    // Until this is set, closing the window does not end the event loop.
    close_ends_event_loop_ = true;
}

// The controls the handlers and the views refer to.
struct MainWindow::Controls {
    QLabel* profile_label;
    QPushButton* toggle;
    QPushButton* microphone;
    QPushButton* profile;
    QPushButton* editor;
    QPushButton* options;
    QComboBox* buffer_size;
    QLabel* debounce_value;
    QSlider* slider;
    HearingView* hearing;
    LogArea* log_area;
};

void MainWindow::fill(const core::ProfileSet& macros_data) {
    // The profiles read at start; a reload noticed during start-up follows below.
    core::MACROS_DATA.store(macros_data);
    profiles::activate_profile(
        profiles::choose_profile(macros_data, core::ACTIVE_PROFILE_NAME.get()));

    const Controls controls = build_widgets();
    connect_controls(controls);
    attach_views(controls);

    // Boxes of background events stand above the window and never block it.
    core::set_error_box_owner(this);
    filled_ = true;
    core::main_window_exists = true;
    profiles::main_window_ready();
}

MainWindow::Controls MainWindow::build_widgets() {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The active profile.
    auto* profile_label =
        new QLabel(QString::fromStdString("Active Profile: " + core::ACTIVE_PROFILE_NAME.get()));
    profile_label->setObjectName("active_profile_label");
    profile_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add_padded(rows, profile_label, pad(10 + 5, 5 + 5));

    // The Start/Stop button; it has the keyboard focus when the window opens.
    auto* toggle = new QPushButton(listener::kStartListening);
    toggle->setObjectName("toggle_button");
    toggle->setFont(corbel(12));
    add_padded(rows, toggle, pad(10, 5 + 10));
    toggle->setFocus();

    add_padded(rows, separator(), pad(0, 0, 15), Width::full);

    // The dialogs and the editor.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 5, 10, 5);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto* microphone = new QPushButton("Select Microphone");
    microphone->setObjectName("microphone_button");
    auto* profile = new QPushButton("Select Profile");
    profile->setObjectName("profile_button");
    auto* editor = new QPushButton("Edit Profiles File");
    editor->setObjectName("editor_button");
    auto* options = new QPushButton("Options");
    options->setObjectName("options_button");
    for (QPushButton* button : {microphone, profile, editor, options}) {
        auto* cell = new QVBoxLayout;
        cell->setContentsMargins(5, 5, 5, 5);
        cell->addWidget(button);
        buttons->addLayout(cell);
    }
    buttons->addStretch(1);
    rows->addLayout(buttons);

    // The settings block: buffer size and debounce time, each under a separator.
    auto* settings = new QVBoxLayout;
    settings->setContentsMargins(10, 5, 10, 5);
    settings->setSpacing(0);
    rows->addLayout(settings);

    add_padded(settings, separator(), pad(0, 10, 20), Width::full);
    auto* latency_label = new QLabel(
        "Latency (Audio buffer Size): \nLower = Faster voice response time, higher CPU usage\n "
        "Higher= Slower voice response time, lower CPU usage");
    latency_label->setAlignment(Qt::AlignHCenter);
    add_padded(settings, latency_label, pad(0, 0));
    auto* buffer_size = new QComboBox;
    buffer_size->setObjectName("buffer_size");
    // Each size with the time it holds; the item's data is the size itself.
    for (const char* choice : kBufferSizeChoices)
        buffer_size->addItem(QString::fromStdString(buffer_size_text(std::stoi(choice))),
                             QString(choice));
    show_in_drop_down(buffer_size,
                      QString::fromStdString(buffer_size_text(core::frames_per_buffer.load())));
    add_padded(settings, buffer_size, pad(20, 0), Width::full);
    settings->addSpacing(5);
    add_padded(settings, separator(), pad(0, 20, 20), Width::full);
    auto* debounce_label = new QLabel("Debounce Time \nMinimum delay between commands in seconds:");
    debounce_label->setAlignment(Qt::AlignHCenter);
    add_padded(settings, debounce_label, pad(0, 0));
    auto* debounce_value = new QLabel;
    debounce_value->setObjectName("debounce_value");
    add_padded(settings, debounce_value, pad(0, 0));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName("debounce_slider");
    slider->setRange(kDebounceMinTenths, kDebounceMaxTenths);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setValue(debounce_slider_tenths(core::DEBOUNCE_TIME.load()));
    debounce_value->setText(QString::fromStdString(debounce_text(slider->value())));
    add_padded(settings, slider, pad(20, 0), Width::full);
    debounce_slider_ = slider;

    // What the listener hears.
    auto* hearing = new HearingView(listener::take_hearing_snapshot);
    add_padded(rows, hearing, pad(10, 5), Width::full);

    // The message log: 60 characters by 15 lines at first, and whatever the window gains when
    // it is made larger. The link and the version stand at the bottom edge below it.
    auto* log_area = new LogArea;
    add_padded(rows, log_area, pad(10, 5), Width::full);
    rows->setStretch(rows->count() - 1, 1);
    auto* link = new LinkLabel("Halvory");
    link->setObjectName("halvory_link");
    link->setFont(bahnschrift(9, true));
    link->setCursor(Qt::PointingHandCursor);
    set_text_colour(link, kLinkColour);
    add_padded(rows, link, pad(10, 10, 15));
    auto* version = new QLabel(QString("Version %1 (Beta)").arg(core::APP_VERSION));
    version->setObjectName("version_label");
    version->setFont(bahnschrift(8));
    set_text_colour(version, kVersionGray);
    add_padded(rows, version, pad(0, 0));

    return {profile_label, toggle,         microphone, profile, editor,  options,
            buffer_size,   debounce_value, slider,     hearing, log_area};
}

void MainWindow::connect_controls(const Controls& c) {
    // What the controls do.
    QObject::connect(c.toggle, &QPushButton::clicked, this, [] { listener::toggle_listening(); });
    QObject::connect(c.microphone, &QPushButton::clicked, this,
                     [this] { select_microphone_ui(this); });
    QObject::connect(c.profile, &QPushButton::clicked, this,
                     [this] { select_profile_ui(this, *core::MACROS_DATA.load()); });
    QObject::connect(c.editor, &QPushButton::clicked, this, [] { open_profiles_file_in_editor(); });
    QObject::connect(c.options, &QPushButton::clicked, this, [this] { options_ui(this); });
    QObject::connect(c.buffer_size, &QComboBox::activated, this,
                     [combo = c.buffer_size](int index) {
                         update_frames_per_buffer(combo->itemData(index).toString().toStdString());
                     });
    QObject::connect(c.slider, &QSlider::valueChanged, this,
                     [debounce_value = c.debounce_value](int tenths) {
                         const std::string text = debounce_text(tenths);
                         debounce_value->setText(QString::fromStdString(text));
                         update_debounce_time(text);
                     });
}

void MainWindow::attach_views(const Controls& c) {
    // The widgets other parts of the program drive, each change on the UI thread.
    QPointer<QPushButton> toggle_view(c.toggle);
    QPointer<HearingView> hearing_view(c.hearing);
    // Disabling the focused button hands the keyboard focus to the next control; when the button
    // is enabled again and the focus is still where the toolkit put it, it comes back, so the
    // next Space stops or starts listening again instead of opening a dialog.
    auto focus_moved_to = std::make_shared<QPointer<QWidget>>();
    listener::set_button_view(
        [toggle_view, hearing_view, focus_moved_to](listener::ButtonState state) {
            if (hearing_view)
                hearing_view->set_listening(state == listener::ButtonState::listening);
            if (!toggle_view)
                return;
            auto enable = [&] {
                toggle_view->setEnabled(true);
                if (*focus_moved_to && QApplication::focusWidget() == *focus_moved_to)
                    toggle_view->setFocus(Qt::OtherFocusReason);
                *focus_moved_to = nullptr;
            };
            switch (state) {
                case listener::ButtonState::idle:
                    toggle_view->setText(listener::kStartListening);
                    enable();
                    break;
                case listener::ButtonState::listening:
                    toggle_view->setText(listener::kStopListening);
                    enable();
                    break;
                case listener::ButtonState::stopping: {
                    toggle_view->setText(listener::kStopping);
                    const bool had_focus = toggle_view->hasFocus();
                    toggle_view->setEnabled(false);
                    if (had_focus)
                        *focus_moved_to = QApplication::focusWidget();
                    break;
                }
            }
        });
    QPointer<QLabel> label_view(c.profile_label);
    profiles::set_profile_label_view([label_view](const std::string& text) {
        if (label_view)
            label_view->setText(QString::fromStdString(text));
    });
    QPointer<LogArea> log_view(c.log_area);
    core::attach_log_area([log_view](const std::string& message) {
        if (log_view)
            log_view->append_message(message);
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (filled_ && !shown_once_ && !event->spontaneous()) {
        shown_once_ = true;
        // The stored debounce time, put on the slider's scale, becomes the setting.
        update_debounce_time(debounce_text(debounce_slider_->value()));
        if (when_first_shown_)
            core::post_to_ui(0, std::exchange(when_first_shown_, nullptr));
    }
}

void MainWindow::when_first_shown(std::function<void()> task) {
    when_first_shown_ = std::move(task);
}

// The base class handles the event first, so that isAccepted gives the final answer; a refused
// close leaves the event loop running.
void MainWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (close_ends_event_loop_ && event->isAccepted())
        QCoreApplication::quit();
}

std::optional<int> setup_gui(const core::ProfileSet& macros_data,
                             std::function<void()> once_shown) {
    MainWindow window;
    if (std::optional<int> ended = terms_updates::handle_tos_agreement(&window))
        return ended;
    terms_updates::handle_update_check(&window);
    window.set_title_and_close_handling();
    window.fill(macros_data);
    window.when_first_shown(std::move(once_shown));
    window.show();
    QApplication::exec();
    return std::nullopt;
}

}  // namespace ui
