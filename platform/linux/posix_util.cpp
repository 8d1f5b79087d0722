/*
 * Sets up what posix_spawn needs before a child starts, its signal state and argv, and afterwards
 * reaps the child, folding its wait status into one int.
 */
#include "posix_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

std::string errno_text(int error_number) {
    return std::generic_category().message(error_number);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void reset_child_signals(SpawnAttributes& attr, short extra_flags) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so these must be reset by name.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    // This call replaces the whole flag set, so extra_flags must be merged here; without their
    // flags the mask and defaults are not applied.
    posix_spawnattr_setflags(attr.get(), static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF | extra_flags));
}

std::vector<char*> argv_of(std::vector<std::string>& texts) {
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    return argv;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Exit status 3 gives 3; death by SIGKILL (9) gives -9.
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1;
}

}  // namespace platform
