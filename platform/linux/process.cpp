/*
 * Runs a program to its end and hands its output to a callback line by line, standard output and
 * error merged through one pipe. The calling thread does it all: it spawns the child, reads until
 * the pipe has no writer left, then waits for the child and returns its status. Set-up failures
 * throw ProcessError, while an exception from the callback is held back until the child has been
 * waited for.
 */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "posix_util.h"

extern char** environ;

namespace platform {

int run_process(const std::vector<std::string>& args, const LineCallback& on_line) {
    if (args.empty())
        throw ProcessError("no program given");
    // The child receives its arguments as NUL-terminated strings, so a NUL inside one would cut it
    // short.
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) {
            throw ProcessError("an argument holds a NUL character: '" + args.front() + "'");
        }
    }

    // Both ends close on exec, so children that other threads start meanwhile never hold the
    // write end open; the child gets the write end as its fds 1 and 2 through dup2.
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw ProcessError("cannot create a pipe: " + errno_text(errno));
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // With 1 and 2 closed, for example, the pipe gets read end 1 and write end 2, and the write
    // end moves to 3 or above.
    if (write_end.get() <= STDERR_FILENO) {
        // With standard output or error closed, the pipe may take their numbers; move it out of
        // the way so dup2 below always copies.
        int moved = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0)
            throw ProcessError("cannot create a pipe: " + errno_text(errno));
        write_end.reset(moved);
    }

    SpawnFileActions actions;
    if (actions.init_error() != 0)
        throw ProcessError("cannot prepare the child's output: " +
                           errno_text(actions.init_error()));
    SpawnAttributes attributes;
    if (attributes.init_error() != 0)
        throw ProcessError("cannot prepare the child: " + errno_text(attributes.init_error()));
    reset_child_signals(attributes);
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
        rc != 0) {
        throw ProcessError("cannot prepare the child's output: " + errno_text(rc));
    }
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
        rc != 0) {
        throw ProcessError("cannot prepare the child's output: " + errno_text(rc));
    }

    // argv points into these copies, so they must live until the spawn call has returned.
    std::vector<std::string> owned(args);
    std::vector<char*> argv = argv_of(owned);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    // While the parent holds a write end of its own, read below would never report the end of the
    // output.
    write_end.reset();
    if (rc != 0)
        throw ProcessError(errno_text(rc) + ": '" + args.front() + "'");

    LineSplitter splitter;
    std::exception_ptr callback_failure;
    auto emit = [&](const std::string& line) {
        // After a failure further lines are dropped but the pipe is still drained, so the child
        // cannot block on a full one.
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
        if (n == 0)
            break;
        splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), emit);
    }
    splitter.finish(emit);
    // Closed before the wait: if reading stopped on an error, a child still writing gets SIGPIPE
    // instead of blocking forever.
    read_end.reset();

    int status = wait_for_exit(pid);
    if (callback_failure)
        std::rethrow_exception(callback_failure);
    return status;
}

}  // namespace platform
