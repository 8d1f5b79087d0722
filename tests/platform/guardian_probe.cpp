// A program that holds keys through the system keyboard with a key guardian, for the guardian's
// tests:  guardian_probe GUARDIAN LOCK_FILE
// Takes an flock on LOCK_FILE (as the program takes its instance lock) and opens a descriptor that
// is not close-on-exec, starts the guardian GUARDIAN, holds Shift, the right mouse button and F13
// (bound to a spare key code: not on Xvfb's keymap) down and types "é€" (two more bindings), then
// prints "guardian <pid>" and "holding" and waits. SIGUSR1 closes the keyboard (releases, undoes
// the bindings, says goodbye) and ends with status 0; SIGUSR2 ends at once with status 3 without
// closing it; any other signal ends it as that signal does.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/key_guardian.h"
#include "platform/keyboard.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guardian_probe GUARDIAN LOCK_FILE\n");
        return 2;
    }
    // The signals that end it are taken by sigwait() below, on this thread.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGUSR1);
    sigaddset(&endings, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    if (!platform::take_single_instance_lock(argv[2])) {
        std::fprintf(stderr, "guardian_probe: the lock is taken\n");
        return 2;
    }
    [[maybe_unused]] const int inherited = open("/dev/null", O_RDONLY);
    try {
        auto guardian = platform::start_key_guardian(argv[1], [](const std::string& why) {
            std::fprintf(stderr, "guardian_probe: %s\n", why.c_str());
        });
        std::printf("guardian %ld\n", guardian->process_id());
        std::fflush(stdout);
        std::unique_ptr<platform::Keyboard> keyboard = platform::make_system_keyboard(guardian);
        keyboard->key_down("shift");
        keyboard->key_down("mouseright");
        keyboard->key_down("f13");
        keyboard->type_text("é€", 0);
        std::printf("holding\n");
        std::fflush(stdout);
        int sig = 0;
        sigwait(&endings, &sig);
        if (sig == SIGUSR2)
            std::_Exit(3);
        keyboard->close();
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "guardian_probe: %s\n", e.what());
        return 1;
    }
}
