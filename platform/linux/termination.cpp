#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/termination.h"

namespace platform {

namespace {
int g_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
    // write may change errno under the code that the signal interrupted.
    int saved = errno;
    char byte = 1;
    // Only async-signal-safe work here: wake the watching thread.
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

void on_termination_request(std::function<void()> handler) {
    // Once a call has made the pipe, later handlers are ignored. The pipe must exist before
    // sigaction, since on_signal writes to it.
    if (g_pipe[0] != -1 || pipe(g_pipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    std::thread([handler = std::move(handler)] {
        char byte = 0;
        for (;;) {
            ssize_t n = read(g_pipe[0], &byte, 1);
            if (n == 1)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        handler();
    }).detach();
}

void keep_running_on_broken_pipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void end_process_now(int status) {
    std::_Exit(status);
}

}  // namespace platform
