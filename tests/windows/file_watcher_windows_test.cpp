// Self-test of the Windows folder watcher, run by scripts/windows_check.sh (under wine on Linux,
// or on Windows itself). Saves a file the ways editors do and checks that each save is reported
// under the file's path. Prints what was reported, one line per failed check, and exits with 1
// when any failed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_watcher.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 10s;

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

std::string show(const fs::path& path) {
    return path.filename().string();
}

// Collects the notifications of a watcher.
class Recorder {
  public:
    explicit Recorder(std::string name) : name_(std::move(name)) {}

    void operator()(const platform::FileChange& change) {
        std::lock_guard lock(mutex_);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        std::printf("  %s: +%lld ms %s%s\n", name_.c_str(), static_cast<long long>(ms),
                    show(change.path).c_str(), change.is_directory ? " (folder)" : "");
        changes_.push_back(change);
        changed_.notify_all();
    }

    // Waits until `path` has been reported `times` times in all; false when the deadline passes.
    bool wait_for(const fs::path& path, int times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return count_locked(path) >= times; });
    }

    int count(const fs::path& path) const {
        std::lock_guard lock(mutex_);
        return count_locked(path);
    }

    std::vector<platform::FileChange> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

  private:
    int count_locked(const fs::path& path) const {
        int n = 0;
        for (const platform::FileChange& change : changes_)
            n += change.path == path ? 1 : 0;
        return n;
    }

    const std::string name_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::FileChange> changes_;
};

// Writes a file through the system's own calls: opened (created or emptied when `truncate`),
// written in `pieces` calls, each flushed, closed.
bool write_file(const fs::path& path, const std::string& content, bool truncate = true,
                int pieces = 1) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        check(false, "cannot open " + path.string() + " for writing");
        return false;
    }
    bool ok = true;
    const std::size_t step = content.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < content.size() && ok; at += step) {
        const std::string piece = content.substr(at, step);
        DWORD written = 0;
        ok = WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) &&
             written == piece.size();
        FlushFileBuffers(file);
    }
    CloseHandle(file);
    check(ok, "writing " + path.string());
    return ok;
}

fs::path make_temp_folder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    fs::path folder = fs::path(std::wstring(base, length)) /
                      ("brenvale-watch-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

class Check {
  public:
    Check() : dir_(make_temp_folder()), elsewhere_(dir_.parent_path() / (show(dir_) + "-other")) {
        fs::create_directories(elsewhere_);
        fs::create_directories(dir_ / "sub");
        write_file(profiles_, "[Default]\nup = press up\n");
    }
    ~Check() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::remove_all(elsewhere_, ignored);
    }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    void run() {
        auto recorder = std::make_shared<Recorder>("watcher");
        std::unique_ptr<platform::FolderWatcher> watcher = platform::watch_folder(
            dir_, [recorder](const platform::FileChange& c) { (*recorder)(c); });
        recorder_ = recorder.get();

        std::printf("save in place, written in 3 flushed pieces:\n");
        expect_one_more_report("in-place save", [&] {
            write_file(profiles_, "[Default]\nup = press down\n", false, 3);
        });

        std::printf("save by emptying and writing:\n");
        expect_one_more_report("truncating save",
                               [&] { write_file(profiles_, "[Default]\nup = press up\n"); });

        std::printf("save by writing a temporary file and moving it over the file:\n");
        expect_one_more_report("rename-over save", [&] {
            const fs::path temp = dir_ / "profiles.ini.tmp";
            write_file(temp, "[Default]\nup = press left\n");
            check(MoveFileExW(temp.c_str(), profiles_.c_str(), MOVEFILE_REPLACE_EXISTING),
                  "MoveFileEx over the file");
        });

        std::printf("save by moving a file from another folder over the file:\n");
        expect_one_more_report("moved-in save", [&] {
            const fs::path temp = elsewhere_ / "profiles.ini.new";
            write_file(temp, "[Default]\nup = press right\n");
            check(MoveFileExW(temp.c_str(), profiles_.c_str(), MOVEFILE_REPLACE_EXISTING),
                  "MoveFileEx from another folder");
        });

        std::printf("changes in a sub-folder, a deletion:\n");
        const std::size_t before = recorder_->changes().size();
        write_file(dir_ / "sub" / "profiles.ini", "x");
        write_file(dir_ / "doomed", "x");
        settle();
        fs::remove(dir_ / "doomed");
        settle();
        const std::vector<platform::FileChange> all = recorder_->changes();
        for (std::size_t i = before; i < all.size(); ++i) {
            const platform::FileChange& change = all[i];
            check(change.path.parent_path() == dir_,
                  "a change inside the sub-folder was reported: " + change.path.string());
            check(change.path.filename() != "sub" || change.is_directory,
                  "the sub-folder was reported as a file");
        }

        std::printf("stopping:\n");
        const auto stop_start = std::chrono::steady_clock::now();
        const int reports_before_stop = static_cast<int>(recorder_->changes().size());
        watcher.reset();
        const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - stop_start);
        std::printf("  stopped in %lld ms\n", static_cast<long long>(stop_ms.count()));
        // A second watcher sees a later change; the stopped one must not.
        Recorder second("second watcher");
        auto watcher2 =
            platform::watch_folder(dir_, [&second](const platform::FileChange& c) { second(c); });
        write_file(profiles_, "[Default]\nup = press up\n");
        check(second.wait_for(profiles_), "the second watcher saw the change");
        watcher2.reset();
        check(static_cast<int>(recorder->changes().size()) == reports_before_stop,
              "the stopped watcher reported a change");

        std::printf("folders that cannot be watched:\n");
        for (const fs::path& bad : {dir_ / "missing", profiles_}) {
            try {
                platform::watch_folder(bad, [](const platform::FileChange&) {});
                check(false, "watching " + bad.string() + " did not throw");
            } catch (const std::runtime_error& e) {
                std::printf("  %s\n", e.what());
                check(std::string(e.what()).find(bad.string()) != std::string::npos,
                      "the error names the folder: " + std::string(e.what()));
            }
        }
    }

  private:
    // Runs one save and checks it was reported under the file's path: at least once, and the
    // count printed (Windows merges its reports into one; other systems may differ).
    template <class F>
    void expect_one_more_report(const std::string& what, F&& save) {
        const int before = recorder_->count(profiles_);
        save();
        if (!recorder_->wait_for(profiles_, before + 1)) {
            check(false, what + ": no report for " + profiles_.string());
            return;
        }
        settle();
        const int reports = recorder_->count(profiles_) - before;
        std::printf("  => %d report(s) for profiles.ini\n", reports);
        check(reports == 1, what + ": " + std::to_string(reports) + " reports for one save");
        for (const platform::FileChange& change : recorder_->changes()) {
            if (change.path.filename() == "profiles.ini")
                check(change.path == profiles_ && !change.is_directory,
                      what + ": reported as " + change.path.string());
        }
    }

    // Writes a new marker file and waits for it: reports still being merged for earlier changes
    // have come out by then.
    void settle() {
        const fs::path marker = dir_ / ("marker-" + std::to_string(++markers_));
        write_file(marker, "m");
        check(recorder_->wait_for(marker), "no report for " + marker.string());
    }

    const fs::path dir_;
    const fs::path elsewhere_;
    const fs::path profiles_ = dir_ / "profiles.ini";
    Recorder* recorder_ = nullptr;
    int markers_ = 0;
};

}  // namespace

int main() {
    try {
        Check check_run;
        check_run.run();
    } catch (const std::exception& e) {
        check(false, std::string("unexpected exception: ") + e.what());
    }
    if (failures > 0) {
        std::printf("windows file watcher self-test: %d check(s) failed\n", failures);
        return 1;
    }
    std::printf("windows file watcher self-test: all checks passed\n");
    return 0;
}
