#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_watcher.h"
#include "win_handle.h"
#include "win_text.h"

namespace platform {

namespace {

using win::describe;
using win::to_utf8;
using SteadyClock = std::chrono::steady_clock;

// Reports for one path are merged until this long has passed without another...
constexpr auto kQuietTime = std::chrono::milliseconds(50);
// ...but held no longer than this after the first, so a file written without pause is still
// reported.
constexpr auto kLongestHold = std::chrono::seconds(1);

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME;
// In the folder above: its folders' names, for the watched folder going and a successor coming.
constexpr DWORD kParentFilter = FILE_NOTIFY_CHANGE_DIR_NAME;

std::runtime_error watch_error(const std::filesystem::path& folder, const std::string& why) {
    return std::runtime_error("cannot watch folder " + to_utf8(folder.wstring()) + ": " + why);
}

// A changed name waiting for its reports to stop coming.
struct Pending {
    std::wstring name;
    SteadyClock::time_point first;
    SteadyClock::time_point last;

    SteadyClock::time_point due() const {
        return std::min(last + kQuietTime, first + kLongestHold);
    }
};

// Names as the file system compares them: without regard to letter case.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The entries of a finished read of `bytes` bytes in `buffer`: (action, name).
std::vector<std::pair<DWORD, std::wstring>> notifications(const std::vector<DWORD>& buffer,
                                                          DWORD bytes) {
    std::vector<std::pair<DWORD, std::wstring>> entries;
    const char* base = reinterpret_cast<const char*>(buffer.data());
    DWORD offset = 0;
    while (bytes >= sizeof(FILE_NOTIFY_INFORMATION) &&
           offset <= bytes - sizeof(FILE_NOTIFY_INFORMATION)) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        entries.emplace_back(info->Action,
                             std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR)));
        if (info->NextEntryOffset == 0)
            break;
        offset += info->NextEntryOffset;
    }
    return entries;
}

// Opens the folder for watching; throws when it cannot be watched.
HANDLE open_folder(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw watch_error(folder, describe(GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        throw watch_error(folder, "not a folder");
    HANDLE dir = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        throw watch_error(folder, describe(GetLastError()));
    return dir;
}

class DirectoryWatcher final : public FolderWatcher {
  public:
    DirectoryWatcher(const std::filesystem::path& folder,
                     std::function<void(const FileChange&)> on_modified,
                     std::function<void(FolderEvent)> on_folder)
        : folder_(folder),
          name_(folder.lexically_normal().filename().wstring()),
          on_modified_(std::move(on_modified)),
          on_folder_(std::move(on_folder)),
          dir_(open_folder(folder)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          io_done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          parent_done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!stop_ || !io_done_ || !parent_done_)
            throw watch_error(folder_, describe(GetLastError()));
        // The folder above, for a successor of the same name ("." and ".." have none). One that
        // cannot be watched only means that a replaced folder is not followed.
        if (!name_.empty() && name_ != L"." && name_ != L"..") {
            parent_.reset(CreateFileW((folder_ / "..").c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        }

        // The first read is started on the watcher's own thread (a thread's pending reads end
        // with it), and watch_folder returns only once it runs, so no later change is missed.
        std::promise<DWORD> started;
        std::future<DWORD> start_result = started.get_future();
        thread_ = std::thread([this, promise = std::move(started)]() mutable { run(promise); });
        const DWORD error = start_result.get();
        if (error != ERROR_SUCCESS) {
            thread_.join();
            throw watch_error(folder_, describe(error));
        }
    }

    ~DirectoryWatcher() override {
        SetEvent(stop_.get());
        thread_.join();
    }

    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  private:
    void run(std::promise<DWORD>& started) {
        bool reading = begin_read();
        started.set_value(reading ? ERROR_SUCCESS : last_error_);
        if (!reading)
            return;
        bool parent_reading = parent_ && begin_parent_read();
        for (;;) {
            DWORD timeout = INFINITE;
            if (!pending_.empty()) {
                SteadyClock::time_point due = pending_.front().due();
                for (const Pending& p : pending_)
                    due = std::min(due, p.due());
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(due - SteadyClock::now());
                timeout = static_cast<DWORD>(std::max<long long>(0, wait.count()));
            }
            // The stop, then the reads under way.
            HANDLE handles[3] = {stop_.get()};
            DWORD count = 1;
            DWORD folder_at = MAXDWORD;
            DWORD parent_at = MAXDWORD;
            if (reading) {
                folder_at = count;
                handles[count++] = io_done_.get();
            }
            if (parent_reading) {
                parent_at = count;
                handles[count++] = parent_done_.get();
            }
            const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, timeout);
            if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED)
                break;
            if (woken == WAIT_OBJECT_0 + folder_at) {
                reading = finish_read();
                if (!reading) {
                    // The folder's own watch failed: it is being deleted, or went otherwise.
                    reading = folder_gone(parent_reading);
                }
            } else if (woken == WAIT_OBJECT_0 + parent_at) {
                parent_reading = finish_parent_read(reading);
                if (!parent_reading && !reading)
                    stop_following();
            }
            if (!deliver_due())
                break;
        }
        if (reading)
            cancel_read(dir_, overlapped_);
        if (parent_reading)
            cancel_read(parent_, parent_overlapped_);
    }

    static void cancel_read(win::UniqueHandle& handle, OVERLAPPED& overlapped) {
        CancelIoEx(handle.get(), &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(handle.get(), &overlapped, &ignored, TRUE);
    }

    // The watched folder left its path: its handle goes (a folder being deleted stays until its
    // last handle is closed, and its name with it), and a folder already at the path, if any,
    // takes its place. Whether a folder is watched now.
    bool folder_gone(bool parent_reading) {
        dir_.reset();
        // What its files reported last is dropped with it.
        pending_.clear();
        tell(FolderEvent::gone);
        if (!parent_reading) {
            stop_following();
            return false;
        }
        return try_follow();
    }

    // Watches the folder now at the path, if there is one; whether it does.
    bool try_follow() {
        try {
            dir_.reset(open_folder(folder_));
        } catch (const std::runtime_error&) {
            return false;
        }
        if (!begin_read()) {
            dir_.reset();
            return false;
        }
        tell(FolderEvent::followed);
        // What the new folder holds may differ from the old one's.
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder_ / "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                    names.emplace_back(found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        std::sort(names.begin(), names.end());
        for (const std::wstring& name : names) {
            FileChange change;
            change.path = folder_ / name;
            report(change);
        }
        return true;
    }

    // Asks for the next batch of names changed in the folder above; false when that fails.
    bool begin_parent_read() {
        parent_overlapped_ = OVERLAPPED{};
        parent_overlapped_.hEvent = parent_done_.get();
        ResetEvent(parent_done_.get());
        return ReadDirectoryChangesW(parent_.get(), parent_buffer_.data(),
                                     static_cast<DWORD>(parent_buffer_.size() * sizeof(DWORD)),
                                     FALSE, kParentFilter, nullptr, &parent_overlapped_,
                                     nullptr) != 0;
    }

    // Takes in a finished batch of the folder above: the watched folder's name going away or
    // coming back. `reading` says whether a folder is watched, and is updated. Asks for the next
    // batch; false when the folder above cannot be watched any more.
    bool finish_parent_read(bool& reading) {
        DWORD bytes = 0;
        if (!GetOverlappedResult(parent_.get(), &parent_overlapped_, &bytes, FALSE)) {
            if (GetLastError() != ERROR_NOTIFY_ENUM_DIR)
                return false;
            bytes = 0;
        }
        const auto entries = notifications(parent_buffer_, bytes);
        const bool parent_reading = begin_parent_read();
        for (const auto& [action, name] : entries) {
            if (!same_name(name, name_))
                continue;
            if (action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME) {
                if (reading) {
                    cancel_read(dir_, overlapped_);
                    reading = folder_gone(parent_reading);
                }
            } else if (action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME) {
                if (!reading)
                    reading = try_follow();
            }
        }
        // An overflowed batch may have hidden a successor: look at the path.
        if (bytes == 0 && !reading)
            reading = try_follow();
        return parent_reading;
    }

    void stop_following() {
        if (stopped_)
            return;
        stopped_ = true;
        tell(FolderEvent::stopped);
    }

    void report(const FileChange& change) {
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

    // Asks for the next batch of changes; false (with last_error_ set) when that fails.
    bool begin_read() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = io_done_.get();
        ResetEvent(io_done_.get());
        if (!ReadDirectoryChangesW(dir_.get(), buffer_.data(),
                                   static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), FALSE,
                                   kFilter, nullptr, &overlapped_, nullptr)) {
            last_error_ = GetLastError();
            return false;
        }
        return true;
    }

    // Takes in a finished batch and asks for the next; false when watching cannot go on (the
    // folder was removed, for instance).
    bool finish_read() {
        DWORD bytes = 0;
        if (!GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) {
            // ERROR_NOTIFY_ENUM_DIR: the system's buffer overflowed and its changes are lost.
            if (GetLastError() != ERROR_NOTIFY_ENUM_DIR)
                return false;
            bytes = 0;
        }
        // Copied out before the buffer is handed back to the system.
        const std::vector<std::wstring> names = changed_names(bytes);
        const bool reading = begin_read();
        const SteadyClock::time_point now = SteadyClock::now();
        for (const std::wstring& name : names) {
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& p) { return p.name == name; });
            if (it != pending_.end())
                it->last = now;
            else
                pending_.push_back(Pending{name, now, now});
        }
        return reading;
    }

    // The names of a batch whose reports count as a change. Zero bytes: the batch overflowed.
    std::vector<std::wstring> changed_names(DWORD bytes) const {
        std::vector<std::wstring> names;
        for (auto& [action, name] : notifications(buffer_, bytes)) {
            switch (action) {
                case FILE_ACTION_MODIFIED:
                case FILE_ACTION_ADDED:  // Also a file moved in from another folder.
                case FILE_ACTION_RENAMED_NEW_NAME:
                    names.push_back(std::move(name));
                    break;
                default:  // Removed, renamed away.
                    break;
            }
        }
        return names;
    }

    // Hands on the names whose reports have stopped coming, oldest first; false when a stop
    // was requested meanwhile.
    bool deliver_due() {
        for (;;) {
            const SteadyClock::time_point now = SteadyClock::now();
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& p) { return p.due() <= now; });
            if (it == pending_.end())
                return true;
            if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0)
                return false;
            FileChange change;
            change.path = folder_ / it->name;
            pending_.erase(it);
            const DWORD attributes = GetFileAttributesW(change.path.c_str());
            change.is_directory = attributes != INVALID_FILE_ATTRIBUTES &&
                                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            report(change);
        }
    }

    const std::filesystem::path folder_;
    const std::wstring name_;  // the folder's own name, looked for in the folder above
    const std::function<void(const FileChange&)> on_modified_;
    const std::function<void(FolderEvent)> on_folder_;
    win::UniqueHandle dir_;     // empty while no folder is at the path
    win::UniqueHandle parent_;  // empty when the folder above is not watched
    win::UniqueHandle stop_;
    win::UniqueHandle io_done_;
    win::UniqueHandle parent_done_;
    OVERLAPPED overlapped_{};
    OVERLAPPED parent_overlapped_{};
    std::vector<DWORD> parent_buffer_ = std::vector<DWORD>(1024);
    bool stopped_ = false;
    DWORD last_error_ = ERROR_SUCCESS;
    // DWORD-aligned, as the system requires; 64 KiB, the most a network folder allows.
    std::vector<DWORD> buffer_ = std::vector<DWORD>(16 * 1024);
    std::vector<Pending> pending_;  // In the order of their first report.
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> watch_folder(const std::filesystem::path& folder,
                                            std::function<void(const FileChange&)> on_modified,
                                            std::function<void(FolderEvent)> on_folder) {
    return std::make_unique<DirectoryWatcher>(folder, std::move(on_modified), std::move(on_folder));
}

}  // namespace platform
