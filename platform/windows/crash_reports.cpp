#include <windows.h>

#include "platform/crash_reports.h"

namespace platform {

void quiet_crashes() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace platform
