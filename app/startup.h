#pragma once

namespace app {

// The whole program: set-up, entry sequence, event loop and ending. Returns the exit status when
// start-up ends before the file watcher runs; from then on (terms declined, or the main window
// closed with the settings saved and the keys released) the process ends at once with its
// status, without running destructors, so no background thread meets destroyed state.
int run_program(int argc, char** argv);

}  // namespace app
