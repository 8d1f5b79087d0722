#include "terms_updates/terms_dialog.h"

#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/state.h"

namespace terms_updates {

namespace {

constexpr int kTextColumns = 65;
constexpr int kTextLines = 15;

// The terms text: asks for room for 15 lines of 65 characters beside its scrollbar.
class TermsTextView : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;

    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        int frame = 2 * frameWidth();
        int margin = 2 * static_cast<int>(document()->documentMargin());
        // The digit 0 stands for every character, which holds for a fixed-pitch font. With a digit
        // 8 wide, a margin of 4 and a frame of 1 on each side and a scrollbar of 14, the width is
        // 65 * 8 + 8 + 2 + 14 = 544.
        int width = kTextColumns * metrics.horizontalAdvance(QLatin1Char('0')) + margin + frame +
                    verticalScrollBar()->sizeHint().width();
        int height = kTextLines * metrics.lineSpacing() + margin + frame;
        return {width, height};
    }
};

// Refusing takes "Deny & Exit" or the close control; Escape does not end the program.
class TermsDialog : public QDialog {
  public:
    using QDialog::QDialog;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // QDialog answers Escape with reject(), which the caller would take as a refusal, so the
        // key is consumed before the base class sees it.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

void set_text_colour(QPushButton* button, const QColor& colour) {
    QPalette palette = button->palette();
    // The disabled look stays the style's own.
    palette.setColor(QPalette::Active, QPalette::ButtonText, colour);
    // Set for the inactive state too, so the colour stays when the window loses focus.
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    button->setPalette(palette);
}

}  // namespace

QDialog* make_terms_dialog(QWidget* main_window, const QString& terms_text) {
    auto* dialog = new TermsDialog(main_window);
    dialog->setObjectName("tos_dialog");
    dialog->setWindowTitle(QString("Terms of Service - Version %1").arg(core::APP_VERSION));
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* text = new TermsTextView(dialog);
    text->setObjectName("tos_text");
    QFont courier("Courier", 10);
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    text->setFont(courier);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setPlainText(terms_text);
    text->setReadOnly(true);
    auto* text_row = new QVBoxLayout;
    text_row->setContentsMargins(15, 10, 15, 10);
    text_row->addWidget(text);
    column->addLayout(text_row, /*stretch=*/1);

    auto* agree =
        new QCheckBox("I have read and agree to the Terms of Service and Privacy Policy.", dialog);
    agree->setObjectName("tos_checkbox");
    agree->setFont(QFont("Arial", 10));
    agree->setChecked(false);
    agree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* agree_row = new QVBoxLayout;
    agree_row->setContentsMargins(15, 0, 15, 10);
    agree_row->addWidget(agree);
    column->addLayout(agree_row);

    auto* deny = new QPushButton("Deny && Exit", dialog);
    deny->setObjectName("tos_deny_button");
    set_text_colour(deny, QColor("red"));
    auto* accept = new QPushButton("Accept Terms", dialog);
    accept->setObjectName("tos_accept_button");
    set_text_colour(accept, QColor("green"));
    accept->setEnabled(false);
    for (QPushButton* button : {deny, accept}) {
        // Return must not answer for the user.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* button_row = new QHBoxLayout;
    button_row->setContentsMargins(10, 10, 10, 10);
    button_row->setSpacing(20);
    button_row->addStretch(1);
    button_row->addWidget(deny);
    button_row->addWidget(accept);
    button_row->addStretch(1);
    column->addLayout(button_row);

    QObject::connect(agree, &QCheckBox::toggled, accept,
                     [accept](bool checked) { accept->setEnabled(checked); });
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(deny, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

void centre_on_screen(QDialog* dialog) {
    // Has to come first, as the position below is worked out from the final width and height.
    dialog->adjustSize();
    QScreen* screen = dialog->parentWidget() != nullptr ? dialog->parentWidget()->screen()
                                                        : QGuiApplication::primaryScreen();
    // With no screen to measure, the dialog keeps its new size and is not moved.
    if (screen == nullptr)
        return;
    QRect area = screen->geometry();
    int w = dialog->width();
    int h = dialog->height();
    // The area's own origin counts when there are several screens: for one that starts at x = 1920
    // and is 1920 wide, a dialog 545 wide goes to 1920 + 960 - 272 = 2608.
    dialog->move(area.x() + area.width() / 2 - w / 2, area.y() + area.height() / 2 - h / 2);
}

}  // namespace terms_updates
