#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "posix_util.h"

namespace platform {

namespace {

// How long a caller may take to send its request before it is hung up on.
constexpr int kRequestWaitMs = 1000;

// The socket's address in the abstract namespace: the program's name and a hash of the folder's
// full path, symbolic links resolved (so every way of naming the folder gives the same lock).
sockaddr_un lock_address(const std::filesystem::path& folder, socklen_t* length) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        full = std::filesystem::absolute(folder, ec);
    // FNV-1a, 64 bits: the same value in every build.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : full.string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[64];
    const int written = std::snprintf(name, sizeof name, "brenvale-instance-%016llx",
                                      static_cast<unsigned long long>(hash));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(written));
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + written);
    return address;
}

// Answers the calls of later starts, one at a time, for the rest of the process.
void answer_calls(int listening, const std::function<void()>& on_called) {
    for (;;) {
        const int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of descriptors
            continue;
        }
        UniqueFd caller(accepted);
        // Only the user's own processes may call.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(caller.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != getuid())
            continue;
        pollfd request = {caller.get(), POLLIN, 0};
        char byte = 0;
        if (::poll(&request, 1, kRequestWaitMs) <= 0 || ::read(caller.get(), &byte, 1) != 1)
            continue;
        try {
            on_called();
        } catch (...) {
            // The caller's answer comes all the same.
        }
        [[maybe_unused]] ssize_t sent = ::send(caller.get(), &byte, 1, MSG_NOSIGNAL);
    }
}

}  // namespace

bool take_single_instance_lock(const std::filesystem::path& folder,
                               std::function<void()> on_called) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    socklen_t length = 0;
    const sockaddr_un address = lock_address(folder, &length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const bool held_elsewhere = errno == EADDRINUSE;
        close(fd);
        return !held_elsewhere;
    }
    if (listen(fd, 8) != 0)
        return true;  // Bound: the lock holds, only calls are not answered.
    // The socket stays open for the rest of the process: the kernel drops the name when the
    // process ends.
    std::thread([fd, on_called = std::move(on_called)] { answer_calls(fd, on_called); }).detach();
    return true;
}

bool call_running_instance(const std::filesystem::path& folder,
                           std::chrono::milliseconds deadline) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    socklen_t length = 0;
    const sockaddr_un address = lock_address(folder, &length);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return false;
    const char byte = 1;
    if (::send(fd.get(), &byte, 1, MSG_NOSIGNAL) != 1)
        return false;
    pollfd answer = {fd.get(), POLLIN, 0};
    char got = 0;
    return ::poll(&answer, 1, static_cast<int>(deadline.count())) > 0 &&
           ::read(fd.get(), &got, 1) == 1;
}

}  // namespace platform
