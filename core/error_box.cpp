#include "core/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "core/published.h"
#include "core/state.h"

namespace app {

namespace {
using Hook = std::function<void(const std::string&, const std::string&)>;
Published<Hook> g_hook;
using DetailsHook = std::function<void(const std::string&, const std::string&, const std::string&)>;
Published<DetailsHook> g_details_hook;

// A box raised while the main window exists but none of the program's windows is active comes
// from a background event (a save of the profiles file, a worker's failure), not from something
// the user just did in the program. Boxes at start-up and after a click keep the normal focus.
bool raised_in_the_background() {
    return main_window_exists && QApplication::activeWindow() == nullptr;
}
}  // namespace

void show_error_box(const std::string& title, const std::string& text, const std::string& details) {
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
    if (raised_in_the_background()) {
        // The user works in another program (a game, say): the box must not take the keyboard
        // from it, or the next key meant for the game would press the box's button.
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
