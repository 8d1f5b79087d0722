// The program's side of the key guardian on Linux: the guardian is started with posix_spawn, in a
// process group of its own, with one end of a socket pair (SOCK_SEQPACKET: every state arrives
// whole) as its standard input, a null standard output, the program's standard error, and no other
// descriptor. The program's end is close-on-exec, so no other child keeps the connection open
// after the program has gone.

#include "platform/key_guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "../common/guardian_link.h"
#include "posix_util.h"

extern char** environ;

namespace platform {

namespace {

class SocketConnection final : public GuardianConnection {
  public:
    SocketConnection(int fd, pid_t pid) : fd_(fd), pid_(pid) {}

    Sent send_now(std::string_view bytes) override {
        for (;;) {
            const ssize_t sent =
                ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(bytes.size()))
                return Sent::all;
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
                return Sent::would_block;
            error_ = sent < 0 ? errno : EIO;
            return Sent::broken;
        }
    }

    Sent send_waiting(std::string_view bytes, const std::atomic<bool>& stop) override {
        while (!stop) {
            const Sent sent = send_now(bytes);
            if (sent != Sent::would_block)
                return sent;
            pollfd waiting{fd_.get(), POLLOUT, 0};
            ::poll(&waiting, 1, 100);
        }
        return Sent::broken;
    }

    long process_id() const override { return pid_; }

    std::string broken_reason() const override {
        return "the key guardian (process " + std::to_string(pid_) +
               ") can no longer be told: " + errno_text(error_);
    }

  private:
    UniqueFd fd_;
    const pid_t pid_;
    int error_ = 0;
};

}  // namespace

std::string key_guardian_file_name() {
    return "brenvale-guardian";
}

std::shared_ptr<KeyGuardianProcess> start_key_guardian(
    const std::filesystem::path& executable, std::function<void(const std::string& why)> on_lost) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("no connection for the key guardian: " + errno_text(errno));
    UniqueFd program_end(ends[0]);
    UniqueFd guardian_end(ends[1]);

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (actions.init_error() != 0 || attributes.init_error() != 0)
        throw std::runtime_error("cannot prepare the key guardian's start");
    posix_spawn_file_actions_adddup2(actions.get(), guardian_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of the program's: not the instance lock, not the display connection.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    // A group of its own: a kill of the program's group (a terminal's Ctrl+C, a test's) leaves
    // the guardian to do its work.
    reset_child_signals(attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(attributes.get(), 0);

    std::vector<std::string> texts = {executable.string()};
    std::vector<char*> argv = argv_of(texts);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, texts[0].c_str(), actions.get(), attributes.get(),
                                 argv.data(), environ);
    if (rc != 0) {
        throw std::runtime_error("cannot start the key guardian " + executable.string() + ": " +
                                 errno_text(rc));
    }
    guardian_end.reset();
    auto connection = std::make_unique<SocketConnection>(program_end.release(), pid);
    return make_guardian_link(std::move(connection), std::move(on_lost));
}

}  // namespace platform
