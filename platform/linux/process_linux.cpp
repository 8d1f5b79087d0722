/*
 * Starts a child process and streams its output, line by line, to a callback while it runs. Three
 * small owners, Fd, FileActions and SpawnAttributes, hold the pipe ends and the spawn settings, so
 * a throw on the way frees what was acquired. run_process fills them, spawns, closes its write
 * end, reads to the end of the pipe and returns what wait_for_exit makes of the child's status. A
 * callback's exception is parked until that wait is over.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

std::string describe(int error_number) {
    return std::generic_category().message(error_number);
}

// Sole owner of a descriptor, with a negative number meaning none; copying is deleted because two
// owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes the held descriptor before taking the new one, so passing the number already held
    // would leave a closed descriptor here.
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

class FileActions {
  public:
    FileActions() {
        // A constructor that throws skips the destructor, so destroy runs only on actions that
        // init has set up.
        if (int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
            throw ProcessError("cannot prepare the child's output: " + describe(rc));
        }
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        if (int rc = posix_spawnattr_init(&attr_); rc != 0) {
            throw ProcessError("cannot prepare the child: " + describe(rc));
        }
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// The child starts with no blocked signals and with the default action for the signals a
// parent commonly ignores, whatever the calling thread has set up.
void reset_signals(SpawnAttributes& attr) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the SIG_IGN that keep_running_on_broken_pipe
    // sets for SIGPIPE would otherwise reach the child.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    // The mask and the default set take effect only with these flags.
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Returns an exit code as it is and a fatal signal as its negative number: exit(3) gives 3,
// SIGKILL gives -9. A waitpid interrupted by a signal is retried; another failure gives -1.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1;
}

}  // namespace

int run_process(const std::vector<std::string>& args, const LineCallback& on_line) {
    if (args.empty())
        throw ProcessError("no program given");
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) {
            throw ProcessError("an argument holds a NUL character: '" + args.front() + "'");
        }
    }

    // Both ends close on exec, so children that other threads start meanwhile never hold the
    // write end open; the child gets the write end as its fds 1 and 2 through dup2.
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw ProcessError("cannot create a pipe: " + describe(errno));
    }
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    if (write_end.get() <= STDERR_FILENO) {
        // With standard output or error closed, the pipe may take their numbers; move it out of
        // the way so dup2 below always copies.
        int moved = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0)
            throw ProcessError("cannot create a pipe: " + describe(errno));
        // With fds 0 and 1 closed and 2 open, the pipe gets 0 and 1, and the write end moves from
        // 1 to 3 or above.
        write_end.reset(moved);
    }

    FileActions actions;
    SpawnAttributes attributes;
    reset_signals(attributes);
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
        rc != 0) {
        throw ProcessError("cannot prepare the child's output: " + describe(rc));
    }
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
        rc != 0) {
        throw ProcessError("cannot prepare the child's output: " + describe(rc));
    }

    // posix_spawnp wants char pointers without const, so argv points into this copy, which must
    // stay unchanged until the call returns.
    std::vector<std::string> owned(args);
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    write_end.reset();
    if (rc != 0)
        throw ProcessError(describe(rc) + ": '" + args.front() + "'");

    LineSplitter splitter;
    std::exception_ptr callback_failure;
    auto emit = [&](const std::string& line) {
        if (callback_failure)
            return;
        try {
            on_line(line);
        } catch (...) {
            callback_failure = std::current_exception();
        }
    };
    std::array<char, 4096> buffer{};
    for (;;) {
        ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Zero means every write end is closed, also those the child's own children inherited, so
        // a process left behind with this output keeps the loop going.
        if (n == 0)
            break;
        splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), emit);
    }
    splitter.finish(emit);
    read_end.reset();

    int status = wait_for_exit(pid);
    if (callback_failure)
        std::rethrow_exception(callback_failure);
    return status;
}

}  // namespace platform
