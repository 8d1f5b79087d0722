#include "core/error_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <cstdio>
#include <map>

#include "core/published.h"

namespace core {

namespace {
using Hook = std::function<void(const std::string&, const std::string&)>;
Published<Hook> g_hook;
using DetailsHook = std::function<void(const std::string&, const std::string&, const std::string&)>;
Published<DetailsHook> g_details_hook;

// UI thread only: the owner of background boxes, and the open background box of each title (an
// entry goes null when its box is closed and deleted).
QPointer<QWidget> g_owner;
std::map<std::string, QPointer<QMessageBox>> g_background_boxes;

void set_texts(QMessageBox& box, const std::string& text, const std::string& details) {
    box.setText(QString::fromStdString(text));
    box.setInformativeText(QString::fromStdString(details));
}

void show_background_box(const std::string& title, const std::string& text,
                         const std::string& details) {
    QPointer<QMessageBox>& open = g_background_boxes[title];
    if (open) {
        set_texts(*open, text, details);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title), QString(),
                                QMessageBox::Ok, g_owner.data());
    set_texts(*box, text, details);
    box->setObjectName("error_box");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Decided by where the box comes from, never by which window the toolkit believes is active:
    // a game that took the focus a moment ago is not known to the toolkit yet.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    // OK hides a box; it goes for good then, so the next trouble opens a new one.
    QObject::connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    open = box;
    box->show();
}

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
    if (origin == BoxOrigin::background) {
        show_background_box(title, text, details);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok);
    if (!details.empty())
        box.setInformativeText(QString::fromStdString(details));
    box.setObjectName("error_box");
    box.exec();
}

void close_error_box(const std::string& title) {
    const auto it = g_background_boxes.find(title);
    if (it == g_background_boxes.end())
        return;
    if (QPointer<QMessageBox> box = it->second)
        box->close();
    g_background_boxes.erase(it);
}

void set_error_box_owner(QWidget* owner) {
    g_owner = owner;
}

void set_error_box_hook(Hook hook) {
    g_hook.store(std::move(hook));
}

void set_error_box_details_hook(DetailsHook hook) {
    g_details_hook.store(std::move(hook));
}

}  // namespace core
