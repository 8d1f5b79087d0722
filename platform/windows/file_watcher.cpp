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
                     std::function<void(const FileChange&)> on_modified)
        : folder_(folder),
          on_modified_(std::move(on_modified)),
          dir_(open_folder(folder)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          io_done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!stop_ || !io_done_)
            throw watch_error(folder_, describe(GetLastError()));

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
            const HANDLE handles[2] = {stop_.get(), io_done_.get()};
            const DWORD woken = WaitForMultipleObjects(reading ? 2 : 1, handles, FALSE, timeout);
            if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED)
                break;
            if (woken == WAIT_OBJECT_0 + 1)
                reading = finish_read();
            if (!deliver_due())
                break;
        }
        if (reading) {
            CancelIoEx(dir_.get(), &overlapped_);
            DWORD ignored = 0;
            GetOverlappedResult(dir_.get(), &overlapped_, &ignored, TRUE);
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
        const char* base = reinterpret_cast<const char*>(buffer_.data());
        DWORD offset = 0;
        while (bytes >= sizeof(FILE_NOTIFY_INFORMATION) &&
               offset <= bytes - sizeof(FILE_NOTIFY_INFORMATION)) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            switch (info->Action) {
                case FILE_ACTION_MODIFIED:
                case FILE_ACTION_ADDED:  // Also a file moved in from another folder.
                case FILE_ACTION_RENAMED_NEW_NAME:
                    names.emplace_back(info->FileName, info->FileNameLength / sizeof(WCHAR));
                    break;
                default:  // Removed, renamed away.
                    break;
            }
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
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
            try {
                on_modified_(change);
            } catch (...) {
                // The receiver's failure is its own; the watch goes on.
            }
        }
    }

    const std::filesystem::path folder_;
    const std::function<void(const FileChange&)> on_modified_;
    win::UniqueHandle dir_;
    win::UniqueHandle stop_;
    win::UniqueHandle io_done_;
    OVERLAPPED overlapped_{};
    DWORD last_error_ = ERROR_SUCCESS;
    // DWORD-aligned, as the system requires; 64 KiB, the most a network folder allows.
    std::vector<DWORD> buffer_ = std::vector<DWORD>(16 * 1024);
    std::vector<Pending> pending_;  // In the order of their first report.
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> watch_folder(const std::filesystem::path& folder,
                                            std::function<void(const FileChange&)> on_modified) {
    return std::make_unique<DirectoryWatcher>(folder, std::move(on_modified));
}

}  // namespace platform
