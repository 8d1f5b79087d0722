#pragma once

#include <optional>

#include "core/services.h"

namespace app {

// The whole program: set-up, entry sequence, event loop and ending. Returns the exit status when
// start-up ends before the file watcher runs; from then on (terms declined, or the main window
// closed with the settings saved and the keys released) the process ends at once with its
// status, without running destructors, so no background thread meets destroyed state.
// `services` replaces default_services(); in either, an unset keyboard becomes the system's
// keyboard and an unset "<stop>" the listener's. The result is published before anything runs.
int run_program(int argc, char** argv, std::optional<core::Services> services = std::nullopt);

}  // namespace app
