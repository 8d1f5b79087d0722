#pragma once

// The profile check inside the program: at start, once the main window shows the log, and after
// every reload.

#include <future>

#include "profiles/profiles_file.h"

namespace profile_check {

// Checks the profiles on a thread of its own (so that starting libespeak-ng never holds up the
// window) against the loaded speech model, the addons folder and the window rules in force, and
// logs the report's lines in
// the message log, as one block, once `lines_done` is ready (when valid). Checks run one at a
// time. The first check that cannot compare keywords by sound says so; later ones do not repeat
// it. Any thread.
void start_profile_check(profiles::ProfilesRead read, std::shared_future<void> lines_done = {});

}  // namespace profile_check
