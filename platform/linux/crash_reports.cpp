#include <sys/resource.h>

#include "platform/crash_reports.h"

namespace platform {

void quiet_crashes() {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace platform
