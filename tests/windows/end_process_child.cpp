// Loads the teardown probe, says "ready" and ends with platform::end_process_now(3): what the
// program's ending does once its work is done.
#include <windows.h>

#include "platform/termination.h"

extern "C" int teardown_probe_loaded();

int main() {
    if (teardown_probe_loaded() != 1)
        return 2;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, nullptr);
    platform::end_process_now(3);
}
