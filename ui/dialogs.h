#pragma once

// The microphone and profile dialogs: small non-modal windows of the main window, each with a
// label, a drop-down and one button that applies the choice and closes the dialog. Closing a
// dialog by its window frame applies nothing. Several may be open at once.

#include <functional>
#include <optional>
#include <string>

#include "core/ordered_map.h"

class QDialog;
class QWidget;

namespace ui {

// The width a dialog needs for its title `title` to show whole in a window frame.
int min_width_for_title(const QWidget* dialog, const char* title);

// Makes `dialog` (a new one, of its owner) one of the program's small dialogs: titled `title`,
// non-modal, deleted when closed, as wide as its title needs, with an empty vertical layout of
// fixed size for its rows.
void set_up_dialog(QDialog* dialog, const char* title, const char* object_name);

// Opens the microphone dialog over `owner`, or, when there is no input device, only shows the
// "No input microphones found!" box. Returns the dialog (it deletes itself when closed), or
// nullptr. UI thread.
QDialog* select_microphone_ui(QWidget* owner);

// Opens the profile dialog over `owner` for the profiles given (those of the moment of the
// click). The dialog keeps them: a reload while it is open changes neither its list nor the
// keyword maps it activates. Returns the dialog (it deletes itself when closed). UI thread.
QDialog* select_profile_ui(QWidget* owner, const core::ProfileSet& macros_data);

}  // namespace ui
