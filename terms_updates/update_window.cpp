#include "terms_updates/update_window.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <exception>

#include "core/config.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "terms_updates/updates.h"

namespace terms_updates {

namespace {

void postpone_update_check() {
    if (!core::set_update_postponed(now_seconds()))
        core::save_settings();
}

// A label with inner padding pad_x, pad_y around its text.
QLabel* add_label(QVBoxLayout* column, QWidget* parent, const char* text, int point_size, int pad_x,
                  int pad_y, const char* name) {
    auto* row = new QVBoxLayout;
    row->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    // Left to itself, QLabel guesses from the text whether it is rich text; this fixes the reading
    // as plain, line breaks included.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(QFont("Arial", point_size));
    row->addWidget(label);
    column->addLayout(row);
    return label;
}

QPushButton* add_button(QVBoxLayout* column, QWidget* parent, const QString& text,
                        const char* name) {
    auto* row = new QVBoxLayout;
    row->setContentsMargins(20, 5, 20, 5);
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    row->addWidget(button);
    column->addLayout(row);
    return button;
}

}  // namespace

QWidget* show_update_window(QWidget* main_window, const std::string& download_url,
                            UrlOpener opener) {
    // A dialog of the main window, transient for it: the window manager keeps it above the main
    // window and places it over it. The main window gets its native window now (it is shown
    // later), so the update window can name it as its owner.
    if (main_window != nullptr)
        main_window->winId();
    auto* window = new QWidget(main_window, Qt::Dialog);
    window->setObjectName("update_window");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Brenvale - Update");
    // Blocks the main window while open, but start-up goes on: shown, not waited for.
    window->setWindowModality(Qt::WindowModal);

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    add_label(column, window, "A new version is available!\nPlease download and replace.\n", 12, 40,
              20, "update_headline");
    add_label(column, window, "If you update the portal version, please backup your Profiles file.",
              8, 40, 15, "update_advice");

    QPushButton* download = add_button(column, window, "Download New Version", "update_download");
    QPushButton* remind =
        add_button(column, window, QString("Remind me in %1 days").arg(core::UPDATE_RECHECK_DAYS),
                   "update_remind");
    QPushButton* close = add_button(column, window, "Close", "update_close");

    QObject::connect(
        download, &QPushButton::clicked, window,
        [window, download_url, opener = std::move(opener)] {
            postpone_update_check();
            try {
                opener(download_url);
            } catch (const std::exception& e) {
                core::print_to_ui("ERROR: Could not open " + download_url +
                                  " in the browser: " + e.what());
            } catch (...) {
                core::print_to_ui("ERROR: Could not open " + download_url + " in the browser.");
            }
            window->close();
        });
    QObject::connect(remind, &QPushButton::clicked, window, [window] {
        postpone_update_check();
        window->close();
    });
    QObject::connect(close, &QPushButton::clicked, window, [window] { window->close(); });

    if (main_window != nullptr) {
        window->adjustSize();
        QRect area = window->geometry();
        area.moveCenter(main_window->geometry().center());
        window->move(area.topLeft());
    }
    window->show();
    window->raise();
    return window;
}

}  // namespace terms_updates
