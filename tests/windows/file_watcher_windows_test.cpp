// The Windows folder watcher against real files (under wine on Linux, or on Windows): saves made
// the ways editors make them are each reported once under the file's path; sub-folders, stopping
// and folders that cannot be watched.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_watcher.h"
#include "tests/support/collected.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Collected;

namespace {

constexpr auto kDeadline = 10s;

std::string show(const fs::path& path) {
    return path.filename().string();
}

// Picks the reports of `path`.
auto reports(const fs::path& path) {
    return [path](const platform::FileChange& change) { return change.path == path; };
}

// Collects the notifications of a watcher, and prints each one as it comes.
class Recorder {
  public:
    explicit Recorder(std::string name) : name_(std::move(name)) {}

    void operator()(const platform::FileChange& change) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        std::printf("  %s: +%lld ms %s%s\n", name_.c_str(), static_cast<long long>(ms),
                    show(change.path).c_str(), change.is_directory ? " (folder)" : "");
        changes_.add(change);
    }

    // Waits until `path` has been reported `times` times in all; false when the deadline passes.
    bool wait_for(const fs::path& path, int times = 1) const {
        return changes_.wait_for_count_if(reports(path), times, kDeadline);
    }
    int count(const fs::path& path) const { return changes_.count_if(reports(path)); }
    std::vector<platform::FileChange> changes() const { return changes_.items(); }

  private:
    const std::string name_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    Collected<platform::FileChange> changes_;
};

// Writes a file through the system's own calls: opened (created or emptied when `truncate`),
// written in `pieces` calls, each flushed, closed.
void write_file(const fs::path& path, const std::string& content, bool truncate = true,
                int pieces = 1) {
    // Others may read the file while it is open, but not write or delete it. OPEN_EXISTING fails
    // when there is no file and keeps the old content, so a shorter text written that way would
    // leave the old tail behind.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << path.string() << " for writing";
        return;
    }
    bool ok = true;
    // Adding 1 rounds the step up, so there are at most `pieces` writes and the step is never 0.
    // For 26 bytes in 3 pieces the step is 9, giving writes of 9, 9 and 8 bytes. Empty content
    // skips the loop and still succeeds.
    const std::size_t step = content.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < content.size() && ok; at += step) {
        const std::string piece = content.substr(at, step);
        DWORD written = 0;
        ok = WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) &&
             written == piece.size();
        // Flushing after each piece pushes it out separately, so one save can show up as several
        // changes for the watcher to merge.
        FlushFileBuffers(file);
    }
    CloseHandle(file);
    EXPECT_TRUE(ok) << "writing " << path.string();
}

// A fresh folder with a profiles.ini and a sub-folder, a second folder beside it, and a watcher
// on the first.
class FileWatcherWindows : public testing::Test {
  protected:
    FileWatcherWindows() {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        fs::create_directories(elsewhere_);
        // Written before the watch starts, so creating the file is not among the changes a test
        // counts.
        write_file(profiles_, "[Default]\nup = press up\n");
        // The callback holds its own shared reference, so the recorder lives at least as long as
        // the watcher can call it.
        watcher_ = platform::watch_folder(
            dir_, [recorder = recorder_](const platform::FileChange& c) { (*recorder)(c); });
    }
    ~FileWatcherWindows() override {
        // Watching ends before the folders go, so the clean-up is not watched. The removals take
        // an error code because a destructor must not throw.
        watcher_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::remove_all(elsewhere_, ignored);
    }

    // Writes a new marker file and waits for it: reports still being merged for earlier changes
    // have come out by then.
    void settle() {
        // The number makes each marker name new within the fixture, so an earlier marker's report
        // cannot end this wait.
        const fs::path marker = dir_ / ("marker-" + std::to_string(++markers_));
        write_file(marker, "m");
        EXPECT_TRUE(recorder_->wait_for(marker)) << "no report for " << marker.string();
    }

    static fs::path make_folder_name() {
        // The process ID keeps test programs running at the same time apart, and the counter keeps
        // fixtures within one process apart: process 4321 gets names ending in 4321-1, then
        // 4321-2.
        static std::atomic<int> made{0};
        wchar_t base[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        return fs::path(std::wstring(base, length)) /
               ("brenvale-watch-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++made));
    }

    // Must stay declared before elsewhere_ and profiles_, whose initialisers use it. elsewhere_ is
    // a sibling, not a sub-folder, so files prepared there lie outside the watched folder.
    const fs::path dir_ = make_folder_name();
    const fs::path elsewhere_ = dir_.parent_path() / (show(dir_) + "-other");
    const fs::path profiles_ = dir_ / "profiles.ini";
    const std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>("watcher");
    std::unique_ptr<platform::FolderWatcher> watcher_;
    int markers_ = 0;
};

// One way of saving profiles.ini.
struct Save {
    // GoogleTest accepts only letters, digits and underscores here, and each name must be unique.
    const char* name;  // of the test
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& elsewhere, const fs::path& profiles)>
        save;
};

std::ostream& operator<<(std::ostream& out, const Save& save) {
    return out << save.what;
}

const Save kSaves[] = {
    {"InPlace", "in-place save, written in 3 flushed pieces",
     [](const fs::path&, const fs::path&, const fs::path& profiles) {
         // The new text has 26 bytes and the old one 24, so overwriting without truncating leaves
         // nothing of the old text.
         write_file(profiles, "[Default]\nup = press down\n", false, 3);
     }},
    {"Truncating", "save by emptying and writing",
     [](const fs::path&, const fs::path&, const fs::path& profiles) {
         write_file(profiles, "[Default]\nup = press up\n");
     }},
    {"RenameOver", "save by writing a temporary file and moving it over the file",
     [](const fs::path& dir, const fs::path&, const fs::path& profiles) {
         const fs::path temp = dir / "profiles.ini.tmp";
         // The temporary file lies in the watched folder, but a report under its own name does not
         // add to the count for profiles.ini.
         write_file(temp, "[Default]\nup = press left\n");
         // Without MOVEFILE_REPLACE_EXISTING the move would fail, since profiles.ini already
         // exists.
         EXPECT_TRUE(MoveFileExW(temp.c_str(), profiles.c_str(), MOVEFILE_REPLACE_EXISTING))
             << "MoveFileEx over the file";
     }},
    {"MovedIn", "save by moving a file from another folder over the file",
     [](const fs::path&, const fs::path& elsewhere, const fs::path& profiles) {
         const fs::path temp = elsewhere / "profiles.ini.new";
         write_file(temp, "[Default]\nup = press right\n");
         EXPECT_TRUE(MoveFileExW(temp.c_str(), profiles.c_str(), MOVEFILE_REPLACE_EXISTING))
             << "MoveFileEx from another folder";
     }},
};

class FileWatcherWindowsSave : public FileWatcherWindows,
                               public testing::WithParamInterface<Save> {};

// Windows merges the reports of one save into one notification; the count is printed.
TEST_P(FileWatcherWindowsSave, ReportsTheSaveOnceUnderTheFilesPath) {
    std::printf("%s:\n", GetParam().what);
    const int before = recorder_->count(profiles_);
    GetParam().save(dir_, elsewhere_, profiles_);
    ASSERT_TRUE(recorder_->wait_for(profiles_, before + 1)) << "no report for " << profiles_;
    // The wait above ends at the first report. Settling gives a second one time to arrive; without
    // it a duplicate could come after the count and go unnoticed.
    settle();
    const int reports = recorder_->count(profiles_) - before;
    std::printf("  => %d report(s) for profiles.ini\n", reports);
    EXPECT_EQ(reports, 1) << "reports for one save";
    for (const platform::FileChange& change : recorder_->changes()) {
        // Compares by file name first, so a report with the right name but a wrong folder, which
        // count() would miss, fails here.
        if (change.path.filename() == "profiles.ini") {
            EXPECT_EQ(change.path, profiles_);
            EXPECT_FALSE(change.is_directory) << change.path;
        }
    }
}

std::string save_name(const testing::TestParamInfo<Save>& save) {
    return save.param.name;
}

INSTANTIATE_TEST_SUITE_P(Saves, FileWatcherWindowsSave, testing::ValuesIn(kSaves), save_name);

TEST_F(FileWatcherWindows, ReportsNothingInsideASubFolder) {
    const std::size_t before = recorder_->changes().size();
    write_file(dir_ / "sub" / "profiles.ini", "x");
    write_file(dir_ / "doomed", "x");
    // Settling between creation and removal keeps the two from being merged, so the removal is a
    // change of its own.
    settle();
    fs::remove(dir_ / "doomed");
    settle();
    const std::vector<platform::FileChange> all = recorder_->changes();
    for (std::size_t i = before; i < all.size(); ++i) {
        const platform::FileChange& change = all[i];
        // Only direct children pass: a report for sub/profiles.ini would have sub as its parent.
        // The entry sub itself may appear, since a write inside can change the folder, but then it
        // must be marked as a folder.
        EXPECT_EQ(change.path.parent_path(), dir_)
            << "a change inside the sub-folder was reported: " << change.path;
        if (change.path.filename() == "sub") {
            EXPECT_TRUE(change.is_directory) << "the sub-folder was reported as a file";
        }
    }
}

TEST_F(FileWatcherWindows, ReportsNothingOnceStopped) {
    const auto stop_start = std::chrono::steady_clock::now();
    // Taken before the stop, so a report delivered while the watcher shuts down would also fail
    // the comparison at the end.
    const std::size_t reports_before_stop = recorder_->changes().size();
    watcher_.reset();
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stop_start);
    std::printf("  stopped in %lld ms\n", static_cast<long long>(stop_ms.count()));
    // A second watcher sees a later change; the stopped one must not.
    Recorder second("second watcher");
    // The callback refers to `second` on the stack, so the recorder has to outlive watcher2.
    auto watcher2 =
        platform::watch_folder(dir_, [&second](const platform::FileChange& c) { second(c); });
    write_file(profiles_, "[Default]\nup = press up\n");
    // This report shows that the change could be seen, so silence from the first watcher means it
    // has stopped.
    EXPECT_TRUE(second.wait_for(profiles_)) << "the second watcher saw no change";
    watcher2.reset();
    EXPECT_EQ(recorder_->changes().size(), reports_before_stop)
        << "the stopped watcher reported a change";
}

TEST_F(FileWatcherWindows, RejectsFoldersThatCannotBeWatched) {
    for (const fs::path& bad : {dir_ / "missing", profiles_}) {
        SCOPED_TRACE(bad.string());
        try {
            // If this does not throw, the returned watcher is dropped at once and the next line
            // records the failure. An exception not derived from std::runtime_error leaves the
            // loop and fails the test too.
            platform::watch_folder(bad, [](const platform::FileChange&) {});
            ADD_FAILURE() << "watching did not throw";
        } catch (const std::runtime_error& e) {
            std::printf("  %s\n", e.what());
            EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos)
                << "the error does not name the folder: " << e.what();
        }
    }
}

// A folder put in the place of the watched one (the folder moved away, a copy of it put back)
// is watched instead; the old one, where it now is, is not.
TEST_F(FileWatcherWindows, FollowsAFolderPutInThePlaceOfTheWatchedOne) {
    const fs::path config = dir_ / "config";
    const fs::path old = dir_ / "config.old";
    fs::create_directory(config);
    write_file(config / "profiles.ini", "[Default]\nup = press up\n");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    Recorder files("replaced folder");
    auto watcher = platform::watch_folder(
        config, [&files](const platform::FileChange& c) { files(c); },
        [&](platform::FolderEvent event) {
            std::lock_guard lock(mutex);
            events.push_back(event == platform::FolderEvent::gone       ? "gone"
                             : event == platform::FolderEvent::followed ? "followed"
                                                                        : "stopped");
            std::printf("  folder: %s\n", events.back().c_str());
            changed.notify_all();
        });

    ASSERT_TRUE(MoveFileExW(config.c_str(), old.c_str(), 0)) << "moving the folder away";
    fs::copy(old, config, fs::copy_options::recursive);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] {
            return std::find(events.begin(), events.end(), "followed") != events.end();
        })) << "the new folder was not followed";
        EXPECT_EQ(events, (std::vector<std::string>{"gone", "followed"}));
    }
    // Its file is reported: it may be new.
    const fs::path profiles = config / "profiles.ini";
    ASSERT_TRUE(files.wait_for(profiles));

    const int before = files.count(profiles);
    write_file(old / "profiles.ini", "[Default]\nup = press left\n");
    write_file(profiles, "[Default]\nup = press down\n");
    ASSERT_TRUE(files.wait_for(profiles, before + 1)) << "the save in the new folder";
    write_file(config / "marker", "m");
    ASSERT_TRUE(files.wait_for(config / "marker"));
    EXPECT_EQ(files.count(profiles), before + 1) << "the old folder's save was reported";
    watcher.reset();
}

}  // namespace
