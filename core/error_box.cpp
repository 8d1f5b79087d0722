#include "core/error_box.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "core/published.h"

namespace app {

namespace {
using Hook = std::function<void(const std::string&, const std::string&)>;
Published<Hook> g_hook;
using DetailsHook = std::function<void(const std::string&, const std::string&, const std::string&)>;
Published<DetailsHook> g_details_hook;
}  // namespace

void show_error_box(const std::string& title, const std::string& text, const std::string& details,
                    BoxOrigin origin) {
    if (auto hook = g_details_hook.load(); *hook) {
        (*hook)(title, text, details);
        return;
    }
    if (auto hook = g_hook.load(); *hook) {
        (*hook)(title, text);
        return;
    }
    // Also on standard error, for whoever started the program from a terminal.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    if (!details.empty())
        std::fprintf(stderr, "%s\n", details.c_str());
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok);
    if (!details.empty())
        box.setInformativeText(QString::fromStdString(details));
    box.setObjectName("error_box");
    if (origin == BoxOrigin::background) {
        // Decided by where the box comes from, never by which window the toolkit believes is
        // active: a game that took the focus a moment ago is not known to the toolkit yet.
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        box.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
    box.exec();
}

void set_error_box_hook(Hook hook) {
    g_hook.store(std::move(hook));
}

void set_error_box_details_hook(DetailsHook hook) {
    g_details_hook.store(std::move(hook));
}

}  // namespace app
