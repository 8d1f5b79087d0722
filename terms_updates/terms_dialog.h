#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace terms_updates {

// Builds (does not show) the terms dialog for `terms_text`: the read-only text, the agreement
// checkbox, "Deny & Exit" and "Accept Terms" (enabled only while the box is checked). "Accept
// Terms" accepts the dialog; "Deny & Exit" and the close control reject it. Object names for
// scripting: tos_dialog, tos_text, tos_checkbox, tos_deny_button, tos_accept_button.
QDialog* make_terms_dialog(QWidget* main_window, const QString& terms_text);

// Gives the dialog the size it asks for and centres it on the screen:
// x = screen width / 2 - width / 2, y = screen height / 2 - height / 2, in whole pixels.
void centre_on_screen(QDialog* dialog);

}  // namespace terms_updates
