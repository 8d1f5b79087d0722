#pragma once

#include "app/ordered_map.h"

namespace ui {

// Builds the main window for the profiles loaded at start and runs the event loop until the
// window is closed. Needs the application object.
void setup_gui(const app::ProfileSet& macros_data);

}  // namespace ui
