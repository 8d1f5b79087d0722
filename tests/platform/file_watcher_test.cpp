// The folder watcher against real files in a temporary folder: each kind of save gives one
// notification, other changes are reported (or not) as documented, and stopping is clean.
//
// "Exactly one" is checked without sleeping: after the change under test, another file (a
// marker) is written and waited for. The system reports a folder's changes in order, so once
// the marker has arrived everything before it has arrived too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watcher.h"
#include "tests/support/collected.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Collected;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

constexpr auto kDeadline = 10s;

// Picks the reports of `path`.
auto reports(const fs::path& path) {
    return [path](const platform::FileChange& change) { return change.path == path; };
}

// Collects the notifications of a watcher.
class Recorder {
  public:
    void operator()(const platform::FileChange& change) { changes_.add(change); }

    // Waits until `path` has been reported `times` times in all; false when the deadline passes.
    bool wait_for(const fs::path& path, int times = 1) const {
        return changes_.wait_for_count_if(reports(path), times, kDeadline);
    }
    int count(const fs::path& path) const { return changes_.count_if(reports(path)); }
    std::vector<platform::FileChange> changes() const { return changes_.items(); }

  private:
    Collected<platform::FileChange> changes_;
};

// Writes `content` into an existing file without truncating it, in `pieces` write calls.
void write_in_place(const fs::path& path, const std::string& content, int pieces = 1) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const std::size_t step = content.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < content.size(); at += step) {
        const std::string piece = content.substr(at, step);
        ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(fd);
}

// Opens (and so creates) a file and closes it again without writing.
void open_and_close(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

const std::string kOldText = "[Default]\nkeyword = press up\n";
const std::string kNewText = "[Default]\nkeyword = press down\n";

class FileWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(profiles_, kOldText);
        fs::create_directory(dir_ / "sub");
    }

    void start() {
        watcher_ = platform::watch_folder(
            dir_.path(), [this](const platform::FileChange& change) { recorder_(change); });
    }

    // Writes a new marker file and waits for it: everything before it has been reported then.
    void settle() {
        const fs::path marker = dir_ / ("marker-" + std::to_string(++markers_));
        write_file(marker, "m");
        ASSERT_TRUE(recorder_.wait_for(marker)) << "no notification for " << marker;
    }

    // What was reported apart from the markers.
    std::vector<platform::FileChange> reported() const {
        std::vector<platform::FileChange> out;
        for (const platform::FileChange& change : recorder_.changes()) {
            if (change.path.filename().string().rfind("marker-", 0) != 0)
                out.push_back(change);
        }
        return out;
    }

    TempDir dir_;
    TempDir elsewhere_;  // Another folder on the same file system.
    const fs::path profiles_ = dir_ / "profiles.ini";
    Recorder recorder_;
    std::unique_ptr<platform::FolderWatcher> watcher_;  // Ends before the recorder it feeds.
    int markers_ = 0;
};

// ---------------------------------------------------------------------------------------------
// One save, one notification, whatever way the editor saves.

struct SaveCase {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> save;
};

void PrintTo(const SaveCase& save_case, std::ostream* os) {
    *os << save_case.name;
}

class FileWatcherSaveTest : public FileWatcherTest,
                            public ::testing::WithParamInterface<SaveCase> {};

TEST_P(FileWatcherSaveTest, OneSaveGivesExactlyOneNotificationForTheFile) {
    start();
    GetParam().save(profiles_, elsewhere_.path());
    ASSERT_EQ(read_file(profiles_), kNewText) << "the save did not happen";
    settle();

    EXPECT_EQ(recorder_.count(profiles_), 1);
    for (const platform::FileChange& change : reported()) {
        EXPECT_EQ(change.path.parent_path(), dir_.path()) << change.path;
        EXPECT_FALSE(change.is_directory) << change.path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfSaving, FileWatcherSaveTest,
    ::testing::Values(SaveCase{"InPlace",
                               [](const fs::path& file, const fs::path&) {
                                   // Several write calls: one notification when the file is closed.
                                   write_in_place(file, kNewText, 3);
                               }},
                      SaveCase{"TruncateAndWrite",
                               [](const fs::path& file, const fs::path&) {
                                   write_file(file, kNewText);
                               }},
                      SaveCase{"TemporaryFileRenamedOverIt",
                               [](const fs::path& file, const fs::path&) {
                                   const fs::path temp = file.parent_path() / ".profiles.ini.swp";
                                   write_file(temp, kNewText);
                                   fs::rename(temp, file);
                               }},
                      SaveCase{"FileFromAnotherFolderMovedOverIt",
                               [](const fs::path& file, const fs::path& elsewhere) {
                                   const fs::path temp = elsewhere / "profiles.ini.new";
                                   write_file(temp, kNewText);
                                   fs::rename(temp, file);
                               }},
                      SaveCase{"SedInPlace",
                               [](const fs::path& file, const fs::path&) {
                                   int status = -1;
                                   testing_support::run_command(
                                       {"sed", "-i", "s/press up/press down/", file.string()},
                                       &status);
                                   ASSERT_EQ(status, 0) << "sed -i failed";
                               }}),
    [](const ::testing::TestParamInfo<SaveCase>& param_info) {
        return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// What other changes give. Each case starts from profiles.ini and an empty sub-folder "sub".

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> change;
    // The names reported, in order, and whether they are folders.
    std::vector<std::pair<std::string, bool>> expected;
};

void PrintTo(const ChangeCase& change_case, std::ostream* os) {
    *os << change_case.name;
}

class FileWatcherChangeTest : public FileWatcherTest,
                              public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FileWatcherChangeTest, ReportsExactlyTheCompletedChangesOfEntriesInTheFolder) {
    start();
    GetParam().change(dir_.path(), elsewhere_.path());
    settle();

    std::vector<std::pair<std::string, bool>> got;
    for (const platform::FileChange& change : reported()) {
        EXPECT_EQ(change.path.parent_path(), dir_.path()) << change.path;
        got.emplace_back(change.path.filename().string(), change.is_directory);
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfChange, FileWatcherChangeTest,
    ::testing::Values(
        // Every file is reported under its own name, in order; the caller picks its file.
        ChangeCase{"OtherFilesWithTheirOwnPaths",
                   [](const fs::path& dir, const fs::path&) {
                       write_file(dir / "profiles.ini", kNewText);
                       write_file(dir / "settings.json", "{}");
                       write_file(dir / "profiles.ini", kOldText);
                   },
                   {{"profiles.ini", false}, {"settings.json", false}, {"profiles.ini", false}}},
        ChangeCase{"NothingInSubFolders",
                   [](const fs::path& dir, const fs::path&) {
                       write_file(dir / "sub" / "profiles.ini", kNewText);
                       write_file(dir / "sub" / "temp", kNewText);
                       fs::rename(dir / "sub" / "temp", dir / "sub" / "profiles.ini");
                       fs::create_directory(dir / "sub" / "deeper");
                       write_file(dir / "sub" / "deeper" / "profiles.ini", kNewText);
                   },
                   {}},
        ChangeCase{"NotADeletion",
                   [](const fs::path& dir, const fs::path&) { fs::remove(dir / "profiles.ini"); },
                   {}},
        ChangeCase{"NotARenameIntoASubFolder",
                   [](const fs::path& dir, const fs::path&) {
                       fs::rename(dir / "profiles.ini", dir / "sub" / "profiles.ini");
                   },
                   {}},
        ChangeCase{"NotAMoveOutOfTheFolder",
                   [](const fs::path& dir, const fs::path& elsewhere) {
                       fs::rename(dir / "profiles.ini", elsewhere / "profiles.ini");
                   },
                   {}},
        ChangeCase{"NotAReadOrAPermissionChange",
                   [](const fs::path& dir, const fs::path&) {
                       (void)read_file(dir / "profiles.ini");
                       fs::permissions(dir / "profiles.ini", fs::perms::owner_read,
                                       fs::perm_options::remove);
                   },
                   {}},
        // A file that was never open for writing: created read-only, linked in, a folder.
        ChangeCase{"NotACreationWithoutWriting",
                   [](const fs::path& dir, const fs::path& elsewhere) {
                       open_and_close(dir / "created", O_RDONLY | O_CREAT);
                       write_file(elsewhere / "target", "t");
                       fs::create_hard_link(elsewhere / "target", dir / "hard-link");
                       fs::create_symlink(elsewhere / "target", dir / "symlink");
                       fs::create_directory(dir / "new-folder");
                   },
                   {}},
        // Created read-only and deleted: nothing at all.
        ChangeCase{"NotACreatedAndDeletedFile",
                   [](const fs::path& dir, const fs::path&) {
                       open_and_close(dir / "brief", O_RDONLY | O_CREAT);
                       fs::remove(dir / "brief");
                   },
                   {}},
        // `touch` opens the file for writing: its close counts as a write; the deletion that
        // follows adds nothing.
        ChangeCase{"TouchedAndDeletedFileOnlyForTheTouch",
                   [](const fs::path& dir, const fs::path&) {
                       open_and_close(dir / "touched", O_WRONLY | O_CREAT);
                       fs::remove(dir / "touched");
                   },
                   {{"touched", false}}},
        // Opened for writing and closed unchanged: reported, as documented.
        ChangeCase{"OpenedForWritingAndClosedUnchanged",
                   [](const fs::path& dir, const fs::path&) {
                       open_and_close(dir / "profiles.ini", O_WRONLY);
                   },
                   {{"profiles.ini", false}}},
        ChangeCase{"FolderMovedIn",
                   [](const fs::path& dir, const fs::path& elsewhere) {
                       fs::create_directory(elsewhere / "moved");
                       fs::rename(elsewhere / "moved", dir / "moved");
                   },
                   {{"moved", true}}}),
    [](const ::testing::TestParamInfo<ChangeCase>& param_info) {
        return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// Starting and stopping.

TEST(FileWatcherStartTest, FolderThatCannotBeWatchedThrowsNamingIt) {
    TempDir dir;
    write_file(dir / "a-file", "x");
    for (const fs::path& folder : {dir / "missing", dir / "a-file"}) {
        SCOPED_TRACE(folder.string());
        try {
            platform::watch_folder(folder, [](const platform::FileChange&) {});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
        }
    }
}

TEST_F(FileWatcherTest, ThrowingReceiverDoesNotEndTheWatch) {
    std::atomic<int> calls = 0;
    watcher_ = platform::watch_folder(dir_.path(), [&](const platform::FileChange& change) {
        if (calls++ == 0)
            throw std::runtime_error("receiver failed");
        recorder_(change);
    });
    write_file(profiles_, kNewText);
    settle();
    EXPECT_EQ(calls.load(), 2);
}

// Runs `fn` on another thread; true when it returned before the deadline. (When it does not,
// the thread is left running and the test fails.)
bool finishes_in_time(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, fn = std::move(fn)] {
        fn();
        done->set_value();
    }).detach();
    return finished.wait_for(kDeadline) == std::future_status::ready;
}

TEST_F(FileWatcherTest, StopsWhenIdleWithoutWaitingForAChange) {
    start();
    settle();  // The watcher's thread is now waiting for the next change.
    auto watcher = std::move(watcher_);
    EXPECT_TRUE(finishes_in_time([w = std::shared_ptr<platform::FolderWatcher>(
                                      std::move(watcher))]() mutable { w.reset(); }));
}

// The receiver of the watcher being stopped. It is shared with the receiver's thread so that a
// late call (the fault looked for) still finds it alive.
struct StoppingReceiver {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool stopping = false;
    bool first_call_finished = false;
    std::atomic<bool> stopped = false;
    std::atomic<int> calls_after_stop = 0;
};

TEST_F(FileWatcherTest, StopWaitsForTheRunningCallAndDeliversNothingAfterwards) {
    auto receiver = std::make_shared<StoppingReceiver>();
    auto watcher = std::shared_ptr<platform::FolderWatcher>(
        platform::watch_folder(dir_.path(), [receiver](const platform::FileChange&) {
            if (receiver->stopped)
                ++receiver->calls_after_stop;
            std::unique_lock lock(receiver->mutex);
            if (++receiver->calls > 1)
                return;
            receiver->changed.notify_all();
            // The first call is still running when the watcher is told to stop, and it takes a
            // while, as the program's own receiver does (it waits 0.1 s before reloading).
            receiver->changed.wait_for(lock, kDeadline, [&] { return receiver->stopping; });
            lock.unlock();
            std::this_thread::sleep_for(100ms);
            lock.lock();
            receiver->first_call_finished = true;
        }));

    write_file(profiles_, kNewText);
    {
        std::unique_lock lock(receiver->mutex);
        ASSERT_TRUE(receiver->changed.wait_for(lock, kDeadline, [&] {
            return receiver->calls > 0;
        })) << "no notification";
    }
    // Changes made while the call runs are queued; stopping does not deliver them.
    for (const char* name : {"a", "b", "c"})
        write_file(dir_ / name, name);

    ASSERT_TRUE(finishes_in_time([receiver, w = std::move(watcher)]() mutable {
        {
            std::lock_guard lock(receiver->mutex);
            receiver->stopping = true;
        }
        receiver->changed.notify_all();
        w.reset();
        receiver->stopped = true;
    })) << "stopping did not finish";
    {
        std::lock_guard lock(receiver->mutex);
        EXPECT_TRUE(receiver->first_call_finished) << "stopped while a call was running";
    }

    // Another watcher of the folder sees a later change; the stopped one must not.
    start();
    write_file(profiles_, kOldText);
    ASSERT_TRUE(recorder_.wait_for(profiles_));
    EXPECT_EQ(receiver->calls_after_stop.load(), 0);
    std::lock_guard lock(receiver->mutex);
    EXPECT_EQ(receiver->calls, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A folder put in the place of the watched one is watched instead.

namespace {

// Picks `entry`.
auto entry_is(const std::string& entry) {
    return [entry](const std::string& item) { return item == entry; };
}

}  // namespace

// The watched folder's fate and its files' notifications, in the order they came.
class FolderRecorder {
  public:
    void file(const platform::FileChange& change) { add("file " + change.path.string()); }
    void folder(platform::FolderEvent event) {
        switch (event) {
            case platform::FolderEvent::gone:
                add("gone");
                break;
            case platform::FolderEvent::followed:
                add("followed");
                break;
            case platform::FolderEvent::stopped:
                add("stopped");
                break;
        }
    }

    // Waits until `entry` has come `times` times in all.
    bool wait_for(const std::string& entry, int times = 1) const {
        return entries_.wait_for_count_if(entry_is(entry), times, kDeadline);
    }
    std::vector<std::string> entries() const { return entries_.items(); }
    int count(const std::string& entry) const { return entries_.count_if(entry_is(entry)); }

  private:
    void add(const std::string& entry) { entries_.add(entry); }

    Collected<std::string> entries_;
};

struct ReplacementCase {
    const char* name;
    // Puts another folder at `folder`'s path; the old one, where it still is, ends up at `old`.
    std::function<void(const fs::path& folder, const fs::path& old)> replace;
};

void PrintTo(const ReplacementCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderReplacementTest : public ::testing::TestWithParam<ReplacementCase> {
  protected:
    void SetUp() override { write_file(profiles_, kOldText); }

    void start(const fs::path& folder) {
        watcher_ = platform::watch_folder(
            folder, [this](const platform::FileChange& change) { recorder_.file(change); },
            [this](platform::FolderEvent event) { recorder_.folder(event); });
    }
    static std::string file(const fs::path& path) { return "file " + path.string(); }

    TempDir root_;
    const fs::path folder_ = root_ / "config";
    const fs::path old_ = root_ / "config.old";
    const fs::path profiles_ = folder_ / "profiles.ini";
    FolderRecorder recorder_;
    std::unique_ptr<platform::FolderWatcher> watcher_;  // Ends before the recorder it feeds.
};

TEST_P(FolderReplacementTest, TheFolderNowAtThePathIsWatched) {
    start(folder_);
    GetParam().replace(folder_, old_);
    ASSERT_TRUE(recorder_.wait_for("followed")) << testing::PrintToString(recorder_.entries());
    const std::vector<std::string> first = recorder_.entries();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], "gone");
    EXPECT_EQ(first[1], "followed");
    // The files the new folder holds are reported once it is watched: they may be new.
    ASSERT_TRUE(recorder_.wait_for(file(profiles_)));
    // A file written while the new folder was being taken up may be reported twice (found there,
    // and closed after the watch began): once a marker has come, everything before it has.
    write_file(folder_ / "settled", "s");
    ASSERT_TRUE(recorder_.wait_for(file(folder_ / "settled")));

    // A save in the new folder is reported; one in the old folder is not.
    const int before = recorder_.count(file(profiles_));
    if (fs::exists(old_))
        write_file(old_ / "profiles.ini", kNewText);
    write_file(profiles_, kNewText);
    ASSERT_TRUE(recorder_.wait_for(file(profiles_), before + 1));
    write_file(folder_ / "marker", "m");
    ASSERT_TRUE(recorder_.wait_for(file(folder_ / "marker")));
    EXPECT_EQ(recorder_.count(file(profiles_)), before + 1)
        << testing::PrintToString(recorder_.entries());
    EXPECT_EQ(recorder_.count("stopped"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfReplacing, FolderReplacementTest,
    ::testing::Values(
        // mv config config.old; cp -r config.old config
        ReplacementCase{"MovedAwayAndCopiedBack",
                        [](const fs::path& folder, const fs::path& old) {
                            fs::rename(folder, old);
                            fs::copy(old, folder, fs::copy_options::recursive);
                        }},
        ReplacementCase{"DeletedAndMadeAgain",
                        [](const fs::path& folder, const fs::path&) {
                            fs::remove_all(folder);
                            fs::create_directory(folder);
                            write_file(folder / "profiles.ini", kOldText);
                        }},
        // A folder made elsewhere and moved in after the old one was moved away.
        ReplacementCase{"AnotherFolderMovedIn",
                        [](const fs::path& folder, const fs::path& old) {
                            const fs::path made = folder.parent_path() / "made";
                            fs::create_directory(made);
                            write_file(made / "profiles.ini", kOldText);
                            fs::rename(folder, old);
                            fs::rename(made, folder);
                        }},
        // A folder moved over the watched one, which was emptied first (rename(2) replaces an
        // empty folder).
        ReplacementCase{"AnotherFolderMovedOverIt",
                        [](const fs::path& folder, const fs::path&) {
                            const fs::path made = folder.parent_path() / "made";
                            fs::create_directory(made);
                            write_file(made / "profiles.ini", kOldText);
                            fs::remove(folder / "profiles.ini");
                            fs::rename(made, folder);
                        }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FolderReplacementTest, AFolderWithoutANameOfItsOwnIsNotFollowedAndSaysSo) {
    // Given as "config/.": there is no name to look for in the folder above.
    start(folder_ / ".");
    fs::remove_all(folder_);
    ASSERT_TRUE(recorder_.wait_for("stopped")) << testing::PrintToString(recorder_.entries());
    EXPECT_EQ(recorder_.entries(), (std::vector<std::string>{"gone", "stopped"}));
    fs::create_directory(folder_);
    write_file(profiles_, kNewText);
    // Nothing is watched any more; the next watcher of the folder sees the next change.
    FolderRecorder other;
    auto watcher = platform::watch_folder(
        folder_, [&](const platform::FileChange& change) { other.file(change); });
    write_file(profiles_, kOldText);
    ASSERT_TRUE(other.wait_for("file " + profiles_.string()));
    EXPECT_EQ(recorder_.entries(), (std::vector<std::string>{"gone", "stopped"}));
}
