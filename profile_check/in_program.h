#pragma once

// The profile check inside the program: at start, once the main window shows the log, and after
// every reload.

#include "profiles/profiles_file.h"

namespace profile_check {

// Checks the profiles on a thread of its own (so that starting libespeak-ng never holds up the
// window) against the loaded speech model and the addons folder, and logs the report's lines in
// the message log. Checks run one at a time. The first check that cannot compare keywords by
// sound says so; later ones do not repeat it. Any thread.
void start_profile_check(profiles::ProfilesRead read);

}  // namespace profile_check
