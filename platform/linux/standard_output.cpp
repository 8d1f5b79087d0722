#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace platform {

bool write_to_standard_output(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor someone else made non-blocking: wait until it takes more.
                pollfd out = {STDOUT_FILENO, POLLOUT, 0};
                if (::poll(&out, 1, -1) < 0 && errno != EINTR)
                    return false;
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace platform
