#include "ui/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include "app/log.h"
#include "app/state.h"
#include "listener/listening.h"
#include "profiles/activation.h"
#include "profiles/hot_reload.h"

namespace ui {

void setup_gui(const app::ProfileSet& macros_data) {
    QWidget window;
    window.setWindowIcon(
        QIcon(QString::fromStdString((app::paths().ASSETS_PATH / "icon.png").string())));
    window.setWindowTitle("Brenvale");

    app::MACROS_DATA.store(macros_data);
    profiles::activate_profile(
        profiles::choose_profile(macros_data, app::ACTIVE_PROFILE_NAME.get()));

    auto* layout = new QVBoxLayout(&window);
    auto* status =
        new QLabel(QString::fromStdString("Active Profile: " + app::ACTIVE_PROFILE_NAME.get()));
    status->setObjectName("active_profile_label");
    layout->addWidget(status);
    auto* toggle = new QPushButton(listener::kStartListening);
    toggle->setObjectName("toggle_button");
    layout->addWidget(toggle);
    auto* log_area = new QPlainTextEdit;
    log_area->setReadOnly(true);
    log_area->setObjectName("log_area");
    layout->addWidget(log_area);
    layout->addWidget(new QLabel(QString("Version %1 (Beta)").arg(app::APP_VERSION)));

    QObject::connect(toggle, &QPushButton::clicked, [] { listener::toggle_listening(); });
    listener::set_button_view([toggle](listener::ButtonState state) {
        switch (state) {
            case listener::ButtonState::idle:
                toggle->setText(listener::kStartListening);
                toggle->setEnabled(true);
                break;
            case listener::ButtonState::listening:
                toggle->setText(listener::kStopListening);
                toggle->setEnabled(true);
                break;
            case listener::ButtonState::stopping:
                toggle->setText(listener::kStopping);
                toggle->setEnabled(false);
                break;
        }
    });
    profiles::set_profile_label_view(
        [status](const std::string& text) { status->setText(QString::fromStdString(text)); });
    app::attach_log_area([log_area](const std::string& message) {
        log_area->appendPlainText(QString::fromStdString(message));
        log_area->verticalScrollBar()->setValue(log_area->verticalScrollBar()->maximum());
    });
    app::main_window_exists = true;
    profiles::main_window_ready();
    window.resize(520, 480);
    window.show();
    QApplication::exec();
    app::main_window_exists = false;
    app::detach_log_area();
    listener::set_button_view(nullptr);
    profiles::set_profile_label_view(nullptr);
}

}  // namespace ui
