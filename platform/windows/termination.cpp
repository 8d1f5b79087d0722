#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/termination.h"

namespace platform {

namespace {
std::function<void()> g_handler;
std::atomic<bool> g_requested{false};

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (!g_requested.exchange(true))
                std::thread(g_handler).detach();
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

void on_termination_request(std::function<void()> handler) {
    g_handler = std::move(handler);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void keep_running_on_broken_pipe() {
    // A write to a closed pipe fails with an error here; there is no signal to ignore.
}

void end_process_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);  // not reached: the process ends with the call above
}

}  // namespace platform
