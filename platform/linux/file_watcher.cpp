#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_watcher.h"
#include "posix_util.h"

namespace platform {

namespace {

constexpr std::uint32_t kReportedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

class InotifyWatcher final : public FolderWatcher {
  public:
    InotifyWatcher(const std::filesystem::path& folder,
                   std::function<void(const FileChange&)> on_modified)
        : folder_(folder),
          on_modified_(std::move(on_modified)),
          inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          stop_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (inotify_.get() < 0)
            throw std::runtime_error("cannot watch folder " + folder_.string() + ": " +
                                     errno_text(errno));
        if (stop_.get() < 0)
            throw std::runtime_error("cannot watch folder " + folder_.string() + ": " +
                                     errno_text(errno));
        // IN_ONLYDIR: a file given as the folder is refused rather than watched.
        if (inotify_add_watch(inotify_.get(), folder_.c_str(), kReportedEvents | IN_ONLYDIR) < 0)
            throw std::runtime_error("cannot watch folder " + folder_.string() + ": " +
                                     errno_text(errno));
        thread_ = std::thread([this] { run(); });
    }

    ~InotifyWatcher() override {
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot fail short of a counter overflow, which one write never
        // reaches.
        [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }

    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  private:
    void run() {
        // Aligned for struct inotify_event; big enough for many events with long names.
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;  // Cannot happen with valid descriptors; nothing left to watch with.
            }
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents == 0)
                continue;
            // Drain what is queued; the stop request is looked at between events so that a
            // long queue does not hold up the destructor.
            for (;;) {
                ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    break;  // EAGAIN: the queue is empty.
                }
                if (got == 0)
                    break;
                if (!deliver(buffer, static_cast<std::size_t>(got)))
                    return;
            }
        }
    }

    // Hands on the reported events of one read; false when a stop was requested meanwhile.
    bool deliver(const char* buffer, std::size_t size) {
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= size) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof(inotify_event);
            offset += sizeof(inotify_event) + event.len;
            // Events of the folder itself (IN_IGNORED when it goes away, IN_Q_OVERFLOW) carry
            // no name and are not changes of a file in it.
            if ((event.mask & kReportedEvents) == 0 || event.len == 0)
                continue;
            if (stop_requested())
                return false;
            FileChange change;
            change.path = folder_ / std::string(name, strnlen(name, event.len));
            change.is_directory = (event.mask & IN_ISDIR) != 0;
            try {
                on_modified_(change);
            } catch (...) {
                // The receiver's failure is its own; the watch goes on.
            }
        }
        return true;
    }

    bool stop_requested() const {
        pollfd fd = {stop_.get(), POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    const std::filesystem::path folder_;
    const std::function<void(const FileChange&)> on_modified_;
    UniqueFd inotify_;
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> watch_folder(const std::filesystem::path& folder,
                                            std::function<void(const FileChange&)> on_modified) {
    return std::make_unique<InotifyWatcher>(folder, std::move(on_modified));
}

}  // namespace platform
