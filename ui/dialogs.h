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

// Where the microphone dialog gets its devices: the input devices as name -> index (a name
// shared by several devices maps to the last of them), and the name of a device index (nullopt
// when it names no device). PortAudio's by default.
struct MicrophoneSource {
    std::function<app::OrderedMap<int>()> list;
    std::function<std::optional<std::string>(int)> name;
};
// Replaces the source (tests); a source with empty members restores PortAudio's.
void set_microphone_source(MicrophoneSource source);

// Opens the microphone dialog over `owner`, or, when there is no input device, only shows the
// "No input microphones found!" box. Returns the dialog (it deletes itself when closed), or
// nullptr. UI thread.
QDialog* select_microphone_ui(QWidget* owner);

// Opens the profile dialog over `owner` for the profiles given (those of the moment of the
// click). The dialog keeps them: a reload while it is open changes neither its list nor the
// keyword maps it activates. Returns the dialog (it deletes itself when closed). UI thread.
QDialog* select_profile_ui(QWidget* owner, const app::ProfileSet& macros_data);

}  // namespace ui
