#pragma once

namespace ui {

// Opens the profiles file in the system's default application on a background thread of its
// own and returns at once. A missing file brings the "File Error" box, any other failure the
// "Open Error" box, whose informative text names the file's full path (both posted to the UI
// thread). The editor is not waited for; the file
// watcher picks up what the user saves.
void open_profiles_file_in_editor();

}  // namespace ui
