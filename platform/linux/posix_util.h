#pragma once

// Small POSIX helpers the Linux files share: an owned file descriptor, the posix_spawn set-up
// objects, the signal state children start with, and waiting for a child.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The text of an errno value.
std::string errno_text(int error_number);

// A file descriptor that is closed when it goes.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Closes the one held, if any, and holds `fd` instead.
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// posix_spawn file actions, destroyed when they go. init_error() is the error of their set-up
// (0 when it worked); they must not be used otherwise.
class SpawnFileActions {
  public:
    SpawnFileActions() : error_(posix_spawn_file_actions_init(&actions_)) {}
    ~SpawnFileActions() {
        if (error_ == 0)
            posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    int init_error() const { return error_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    int error_;
};

// posix_spawn attributes, likewise.
class SpawnAttributes {
  public:
    SpawnAttributes() : error_(posix_spawnattr_init(&attr_)) {}
    ~SpawnAttributes() {
        if (error_ == 0)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int init_error() const { return error_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    int error_;
};

// The child starts with no blocked signals and with the default action for the signals a parent
// commonly ignores (SIGPIPE, SIGXFSZ), whatever the calling thread has set up. `extra_flags` are
// further POSIX_SPAWN_ flags to set with them.
void reset_child_signals(SpawnAttributes& attr, short extra_flags = 0);

// Pointers to the texts, for argv, ending in a null pointer. The texts must outlive the result.
std::vector<char*> argv_of(std::vector<std::string>& texts);

// Waits for the child to end: its exit status, minus the signal number when a signal ended it, or
// -1 when it cannot be waited for.
int wait_for_exit(pid_t pid);

}  // namespace platform
