#pragma once

// The program's single main window: the active profile, the Start/Stop button, the buttons for
// the microphone and profile dialogs, the profiles file and the Options dialog, the buffer size
// and debounce time controls, what the listener hears, the message log, the maker link and the
// version.

#include <QWidget>
#include <functional>
#include <optional>

#include "core/ordered_map.h"

class QCloseEvent;
class QShowEvent;
class QSlider;

namespace ui {

// Builds the main window for the profiles loaded at start and runs the event loop. `once_shown`
// runs once the window is up, as a task of the event loop after its first showing (what it logs
// reaches the log area). Returns nullopt once the user has closed the window; the caller then runs
// the program's ending (save the settings, release the audio system, status 0). Returns an exit
// status when start-up ends before the window is filled: the terms were declined (0) or their text
// could not be read (1); nothing of the run is saved then. Needs the application object. UI thread.
std::optional<int> setup_gui(const core::ProfileSet& macros_data,
                             std::function<void()> once_shown = {});

// Brings the program to the front for the user, who has just started it again: the main window
// once it is shown (restored when minimized), and above it a dialog or box that waits for the
// user; the one on top takes the keyboard focus. UI thread.
void bring_program_forward();

// Opens the maker's home page in the default web browser; a failure is written to standard
// output only.
void open_halvory();

class MainWindow : public QWidget {
  public:
    // An empty window bearing the program's icon, not yet shown and without its title.
    MainWindow();
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Sets the title; from now on closing the window ends the event loop.
    void set_title_and_close_handling();

    // Makes `macros_data` the program's profiles, activates the start profile (the one the
    // settings name, else the first), builds the rows and attaches the log area, the Start/Stop
    // button and the active-profile label. When the window is first shown, the debounce slider's
    // value is applied once, as if the user had moved the slider there.
    void fill(const core::ProfileSet& macros_data);

    // `task` is posted to the UI thread once, when the filled window is first shown (after the
    // debounce slider's value is applied).
    void when_first_shown(std::function<void()> task);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Controls;
    // Creates the rows and their widgets, laid out as the window shows them.
    Controls build_widgets();
    // Gives the buttons, the buffer size drop-down and the debounce slider their handlers.
    void connect_controls(const Controls& controls);
    // Registers the views other parts of the program drive: the Start/Stop button, the
    // active-profile label and the log area.
    void attach_views(const Controls& controls);

    QSlider* debounce_slider_ = nullptr;
    bool filled_ = false;
    bool shown_once_ = false;
    bool close_ends_event_loop_ = false;
    std::function<void()> when_first_shown_;
};

}  // namespace ui
