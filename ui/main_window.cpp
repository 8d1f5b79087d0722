#include "ui/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include "app/log.h"
#include "app/state.h"

namespace ui {

void setup_gui(const app::ProfileSet& macros_data) {
    QWidget window;
    window.setWindowIcon(
        QIcon(QString::fromStdString((app::paths().ASSETS_PATH / "icon.png").string())));
    window.setWindowTitle("Brenvale");

    app::MACROS_DATA.store(macros_data);
    std::string wanted = app::ACTIVE_PROFILE_NAME.get();
    std::string chosen = macros_data.contains(wanted) ? wanted
                         : macros_data.empty()        ? std::string(app::NO_PROFILE)
                                                      : macros_data.front().first;
    app::ACTIVE_PROFILE_NAME.store(chosen);
    if (const auto* keywords = macros_data.get(chosen))
        app::KEYWORD_MAP.store(*keywords);

    auto* layout = new QVBoxLayout(&window);
    auto* status = new QLabel(QString::fromStdString("Active Profile: " + chosen));
    layout->addWidget(status);
    auto* log_area = new QPlainTextEdit;
    log_area->setReadOnly(true);
    log_area->setObjectName("log_area");
    layout->addWidget(log_area);
    auto* version = new QLabel(QString("Version %1 (Beta)").arg(app::APP_VERSION));
    layout->addWidget(version);

    app::attach_log_area([log_area](const std::string& message) {
        log_area->appendPlainText(QString::fromStdString(message));
        log_area->verticalScrollBar()->setValue(log_area->verticalScrollBar()->maximum());
    });
    window.resize(520, 480);
    window.show();
    QApplication::exec();
    app::detach_log_area();
}

}  // namespace ui
