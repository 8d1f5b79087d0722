#pragma once

// The Options dialog: a non-modal window of the main window that edits every member of
// options.json. Each change applies at once through the owner of the options (core::set_options):
// a box ticked, a mode or a profile chosen, a key pressed, a number stepped or entered; the text
// of a window rule when its field is left (or the dialog closes).

class QDialog;
class QWidget;

namespace ui {

// Opens the Options dialog over `owner`, or, while one is open, brings that one forward. Returns
// the dialog; it deletes itself when closed. UI thread.
QDialog* options_ui(QWidget* owner);

}  // namespace ui
