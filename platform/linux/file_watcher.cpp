#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_watcher.h"
#include "posix_util.h"

namespace platform {

namespace {

constexpr std::uint32_t kReportedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;
// The folder's own fate: moved or renamed, deleted.
constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF;
// In the folder above: a folder made or moved in (one of the watched folder's name is its
// successor), and that folder's own fate.
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF;

class InotifyWatcher final : public FolderWatcher {
  public:
    InotifyWatcher(const std::filesystem::path& folder,
                   std::function<void(const FileChange&)> on_modified,
                   std::function<void(FolderEvent)> on_folder)
        : folder_(folder),
          name_(folder.lexically_normal().filename()),
          on_modified_(std::move(on_modified)),
          on_folder_(std::move(on_folder)),
          inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          stop_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (inotify_.get() < 0)
            throw std::runtime_error("cannot watch folder " + folder_.string() + ": " +
                                     errno_text(errno));
        if (stop_.get() < 0)
            throw std::runtime_error("cannot watch folder " + folder_.string() + ": " +
                                     errno_text(errno));
        folder_watch_ = add_folder_watch();
        if (folder_watch_ < 0)
            throw std::runtime_error("cannot watch folder " + folder_.string() + ": " +
                                     errno_text(errno));
        // The folder above, for a successor of the same name. "." and ".." have none; a folder
        // above that cannot be watched only means that a replaced folder is not followed.
        if (!name_.empty() && name_ != "." && name_ != "..")
            parent_watch_ = inotify_add_watch(inotify_.get(), (folder_ / "..").c_str(),
                                              kParentEvents | IN_ONLYDIR);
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
    // IN_ONLYDIR: a file given as the folder is refused rather than watched.
    int add_folder_watch() {
        return inotify_add_watch(inotify_.get(), folder_.c_str(),
                                 kReportedEvents | kFolderEvents | IN_ONLYDIR);
    }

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
            if (stop_requested())
                return false;
            const std::string entry =
                event.len == 0 ? std::string() : std::string(name, strnlen(name, event.len));
            if (event.wd == folder_watch_ && folder_watch_ >= 0) {
                // IN_IGNORED: the system dropped the watch (the folder went, or its file system).
                if ((event.mask & (kFolderEvents | IN_IGNORED)) != 0) {
                    folder_gone();
                    continue;
                }
                // IN_Q_OVERFLOW and other events without a name are not changes of a file.
                if ((event.mask & kReportedEvents) == 0 || entry.empty())
                    continue;
                report(folder_ / entry, (event.mask & IN_ISDIR) != 0);
            } else if (event.wd == parent_watch_ && parent_watch_ >= 0) {
                if ((event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) {
                    // No successor can be seen any more.
                    inotify_rm_watch(inotify_.get(), parent_watch_);
                    parent_watch_ = -1;
                    if (folder_watch_ < 0)
                        stop_following();
                    continue;
                }
                if ((event.mask & IN_ISDIR) != 0 && entry == name_.string())
                    try_follow();
            }
            // Events of a watch already given up (still queued when it was replaced) are dropped.
        }
        return true;
    }

    // The watched folder left its path: its watch goes, and a folder at the path (already there,
    // or once it comes) takes its place.
    void folder_gone() {
        inotify_rm_watch(inotify_.get(), folder_watch_);
        folder_watch_ = -1;
        tell(FolderEvent::gone);
        if (parent_watch_ < 0) {
            stop_following();
            return;
        }
        try_follow();
    }

    // Watches the folder now at the path, if there is one other than the one watched.
    void try_follow() {
        const int watch = add_folder_watch();
        if (watch < 0 || watch == folder_watch_)
            return;
        if (folder_watch_ >= 0) {
            // A folder moved over the watched one: the watched one is gone.
            inotify_rm_watch(inotify_.get(), folder_watch_);
            tell(FolderEvent::gone);
        }
        folder_watch_ = watch;
        tell(FolderEvent::followed);
        // What the new folder holds may differ from the old one's.
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code type_error;
            if (it->is_regular_file(type_error))
                names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& entry : names)
            report(folder_ / entry, false);
    }

    void stop_following() {
        if (stopped_)
            return;
        stopped_ = true;
        tell(FolderEvent::stopped);
    }

    void report(const std::filesystem::path& path, bool is_directory) {
        FileChange change;
        change.path = path;
        change.is_directory = is_directory;
        try {
            on_modified_(change);
        } catch (...) {
            // The receiver's failure is its own; the watch goes on.
        }
    }

    void tell(FolderEvent event) {
        if (!on_folder_)
            return;
        try {
            on_folder_(event);
        } catch (...) {
            // As for on_modified.
        }
    }

    bool stop_requested() const {
        pollfd fd = {stop_.get(), POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    const std::filesystem::path folder_;
    const std::filesystem::path name_;  // the folder's own name, looked for in the folder above
    const std::function<void(const FileChange&)> on_modified_;
    const std::function<void(FolderEvent)> on_folder_;
    UniqueFd inotify_;
    UniqueFd stop_;
    int folder_watch_ = -1;  // -1 while no folder is at the path
    int parent_watch_ = -1;  // -1 when the folder above is not watched
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> watch_folder(const std::filesystem::path& folder,
                                            std::function<void(const FileChange&)> on_modified,
                                            std::function<void(FolderEvent)> on_folder) {
    return std::make_unique<InotifyWatcher>(folder, std::move(on_modified), std::move(on_folder));
}

}  // namespace platform
