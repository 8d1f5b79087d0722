#pragma once

namespace app {

// The whole program: set-up, entry sequence, event loop and ending. Returns the exit status when
// start-up ends early; after the ending (main window closed, settings saved, keys released) the
// process ends at once with status 0, without running destructors.
int run_program(int argc, char** argv);

}  // namespace app
