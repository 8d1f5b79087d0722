#pragma once

namespace app {

// The whole program: set-up, entry sequence, event loop and ending. Returns the exit status.
int run_program(int argc, char** argv);

}  // namespace app
