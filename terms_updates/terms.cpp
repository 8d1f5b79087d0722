#include "terms_updates/terms.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "core/config.h"
#include "core/error_box.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/utf8.h"
#include "terms_updates/terms_dialog.h"

namespace terms_updates {

namespace {

namespace fs = std::filesystem;

struct TermsText {
    bool ok = false;
    std::string text;   // when ok
    std::string error;  // otherwise: what went wrong
};

// The terms file as UTF-8 text, line ends made "\n".
TermsText read_terms_file(const fs::path& path) {
    TermsText result;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        result.error = std::make_error_code(std::errc::is_a_directory).message();
        return result;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno;
        result.error = err != 0 ? std::generic_category().message(err) : "cannot open the file";
        return result;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        result.error = "read error";
        return result;
    }
    // The terms ship with the program as UTF-8: other bytes are a damaged file, on every
    // system (no code-page guess, unlike the files the user edits).
    const std::string raw = std::move(bytes).str();
    if (const std::size_t bad = platform::first_invalid_utf8(raw); bad != std::string::npos) {
        result.error = "the text is not valid UTF-8 (byte " + std::to_string(bad) + ")";
        return result;
    }
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            text += raw[i];
        }
    }
    result.ok = true;
    result.text = std::move(text);
    return result;
}

// While the terms dialog is open, closing the main window (the system asking the program to
// end, for instance) counts as "Deny & Exit"; the caller then closes the window itself.
class CloseMeansDeny : public QObject {
  public:
    explicit CloseMeansDeny(QDialog* dialog) : dialog_(dialog) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // Ignoring the event and returning true keep the window open until the caller has
            // dealt with the refusal. reject() ends exec(), and dialog_ is null if the dialog is
            // already gone.
            event->ignore();
            if (dialog_)
                dialog_->reject();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPointer<QDialog> dialog_;
};

}  // namespace

std::optional<int> handle_tos_agreement(QWidget* main_window) {
    if (core::TOS_ACCEPTED_VERSION.get() == core::APP_VERSION)
        return std::nullopt;

    fs::path path =
        core::paths().TOS_FOLDER_PATH / (std::string("TOS_v") + core::APP_VERSION + ".txt");
    TermsText terms = read_terms_file(path);
    if (!terms.ok) {
        core::print_to_ui("FATAL ERROR: Failed to read TOS file " + platform::path_utf8(path) +
                          ": " + terms.error + ". Exiting.");
        if (main_window != nullptr)
            core::show_error_box("TOS Read Error", terms.error);
        return 1;
    }
    core::print_to_ui("Successfully loaded TOS from: " + platform::path_utf8(path));

    QPointer<QDialog> dialog = make_terms_dialog(main_window, QString::fromStdString(terms.text));
    centre_on_screen(dialog);
    CloseMeansDeny close_filter(dialog);
    QPointer<QWidget> owner = main_window;
    if (owner)
        owner->installEventFilter(&close_filter);
    bool accepted = dialog->exec() == QDialog::Accepted;
    if (owner)
        owner->removeEventFilter(&close_filter);
    delete dialog.data();

    if (!accepted) {
        core::print_to_ui("TOS denied. Exiting application.");
        return 0;
    }
    if (!core::set_tos_accepted_version(core::APP_VERSION))
        core::save_settings();
    core::print_to_ui(std::string("TOS accepted and version ") + core::APP_VERSION + " saved.");
    return std::nullopt;
}

}  // namespace terms_updates
