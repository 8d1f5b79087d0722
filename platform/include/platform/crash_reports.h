#pragma once

// For a throwaway child process that may crash on purpose (the speech model check): a crash ends
// it without a core file or a crash report window, so only its exit status tells. A library of
// its own (brenvale_crash_reports), so that such a child links nothing else of the platform.

namespace platform {

void quiet_crashes();

}  // namespace platform
