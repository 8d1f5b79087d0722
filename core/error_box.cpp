#include "core/error_box.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "core/published.h"

namespace app {

namespace {
using Hook = std::function<void(const std::string&, const std::string&)>;
Published<Hook> g_hook;
}  // namespace

void show_error_box(const std::string& title, const std::string& text) {
    if (auto hook = g_hook.load(); *hook) {
        (*hook)(title, text);
        return;
    }
    // Also on standard error, for whoever started the program from a terminal.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setObjectName("error_box");
    box.exec();
}

void set_error_box_hook(Hook hook) {
    g_hook.store(std::move(hook));
}

}  // namespace app
