// The focused-window watcher against the test X server (Xvfb) and its window manager (openbox):
// real windows of real programs (the key recorder, xmessage) and of this process, brought to the
// front with xdotool as a user's click would.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/focused_window.h"
#include "platform/input_observer.h"
#include "tests/support/collected.h"
#include "tests/support/desktop_watch.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/x11_tools.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using platform::FocusedWindow;
using testing_support::Collected;
using testing_support::run_command;
using testing_support::RunningProgram;

// The first window of class instance `name` that xdotool finds, as a decimal id.
std::optional<std::string> window_of_class(const std::string& name) {
    std::optional<std::string> found;
    testing_support::poll_until(
        [&] {
            int status = 0;
            const std::string out = run_command(
                {"xdotool", "search", "--onlyvisible", "--classname", "^" + name + "$"}, &status);
            const std::string id = out.substr(0, out.find('\n'));
            if (status == 0 && !id.empty())
                found = id;
            return found.has_value();
        },
        20s, 50ms);
    return found;
}

// A window of this process, on a connection of its own, with the _NET_WM_PID given (a sandboxed
// program gives its sandbox's process number, which names another process here).
class OwnWindow {
  public:
    OwnWindow(const char* res_name, const char* title, unsigned long wm_pid)
        : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 40, 40, 200, 100, 1,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&wm_pid), 1);
        std::string name = res_name;
        char res_class[] = "WatcherTest";
        XClassHint hint{name.data(), res_class};
        XSetClassHint(display_, window_, &hint);
        XStoreName(display_, window_, title);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~OwnWindow() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

  private:
    Display* display_;
    Window window_ = 0;
};

class FocusedWindowTest : public ::testing::Test {
  protected:
    void start_watching() {
        watcher_ = platform::watch_focused_window(
            [this](const FocusedWindow& window) { reports_.add(window); });
    }

    // Brings the window to the front until the watcher reports it (a window just mapped may not
    // take the focus yet); its report.
    std::optional<FocusedWindow> activate(const std::string& id) {
        std::optional<FocusedWindow> report;
        testing_support::poll_until(
            [&] {
                run_command({"xdotool", "windowactivate", "--sync", id});
                report = reports_.wait_for(
                    [&](const FocusedWindow& w) { return std::to_string(w.id) == id; }, 500ms);
                return report.has_value();
            },
            20s, 10ms);
        return report;
    }

    // Starts a program that shows a window; the window's id.
    std::string show(std::unique_ptr<RunningProgram>& program, const std::string& executable,
                     const std::vector<std::string>& args, const std::string& class_name) {
        program = std::make_unique<RunningProgram>(
            executable, args, std::map<std::string, std::string>{{"LC_ALL", "C.UTF-8"}});
        const std::optional<std::string> id = window_of_class(class_name);
        EXPECT_TRUE(id.has_value()) << executable << " showed no window: " << program->errors();
        return id.value_or("");
    }

    // Shows an xmessage window of class instance `name`; its id.
    std::string show_message(std::unique_ptr<RunningProgram>& program, const std::string& name) {
        return show(program, "/usr/bin/xmessage", {"-name", name, name}, name);
    }

    Collected<FocusedWindow> reports_;
    std::unique_ptr<platform::FocusWatcher> watcher_;
};

TEST_F(FocusedWindowTest, ReportsEachWindowWithItsProgramClassAndTitle) {
    start_watching();
    std::unique_ptr<RunningProgram> recorder;
    std::unique_ptr<RunningProgram> message;
    std::unique_ptr<RunningProgram> plain;
    const std::string recorder_id =
        show(recorder, KEY_RECORDER_PATH,
             {"300", "--title", "Recorder \xE2\x98\x83 \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"},
             "key_recorder");
    // xmessage sets no _NET_WM_PID: its process is the X client that made the window. Its title
    // goes as COMPOUND_TEXT (the snowman and é in a UTF-8 locale), the plain one as STRING.
    const std::string message_id =
        show(message, "/usr/bin/xmessage",
             {"-name", "spacetrader", "-title", "Space Trader \xE2\x98\x83 \xC3\xA9", "hello"},
             "spacetrader");
    const std::string plain_id = show_message(plain, "plainmessage");
    OwnWindow own("watcher_test", "own window", static_cast<unsigned long>(getpid()));
    const std::optional<std::string> own_id = window_of_class("watcher_test");
    ASSERT_TRUE(own_id.has_value());
    // The server knows better than a window that names process 1 as its own.
    OwnWindow misnamed("misnamed_test", "misnamed window", 1);
    const std::optional<std::string> misnamed_id = window_of_class("misnamed_test");
    ASSERT_TRUE(misnamed_id.has_value());
    const std::string test_program =
        std::filesystem::read_symlink("/proc/self/exe").filename().string();

    struct Case {
        std::string id;
        std::string program;
        std::string class_name;
        std::string class_group;
        std::string title;
        std::int64_t pid;
        bool own;
    };
    const Case cases[] = {
        {recorder_id, "key_recorder", "key_recorder", "KeyRecorder",
         "Recorder \xE2\x98\x83 \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", recorder->pid(), false},
        {message_id, "xmessage", "spacetrader", "Xmessage", "Space Trader \xE2\x98\x83 \xC3\xA9",
         message->pid(), false},
        {plain_id, "xmessage", "plainmessage", "Xmessage", "plainmessage", plain->pid(), false},
        {*own_id, test_program, "watcher_test", "WatcherTest", "own window", getpid(), true},
        {*misnamed_id, test_program, "misnamed_test", "WatcherTest", "misnamed window", getpid(),
         true},
    };
    // Twice round: each window comes to the front after another one was there.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.class_name + " round " + std::to_string(round));
            const std::optional<FocusedWindow> report = activate(c.id);
            ASSERT_TRUE(report.has_value()) << "no report of window " << c.id;
            EXPECT_EQ(report->program, c.program);
            EXPECT_EQ(report->class_name, c.class_name);
            EXPECT_EQ(report->class_group, c.class_group);
            EXPECT_EQ(report->title, c.title);
            EXPECT_EQ(report->pid, c.pid);
            EXPECT_EQ(report->own_process, c.own);
            reports_.clear();
        }
    }
}

TEST_F(FocusedWindowTest, TheWindowInFrontAtTheStartIsReportedOnlyWhenItComesBack) {
    std::unique_ptr<RunningProgram> first;
    std::unique_ptr<RunningProgram> second;
    const std::string first_id = show_message(first, "firstwindow");
    const std::string second_id = show_message(second, "secondwindow");
    run_command({"xdotool", "windowactivate", "--sync", first_id});
    start_watching();
    // Already in front: no change, no report.
    run_command({"xdotool", "windowactivate", "--sync", first_id});
    ASSERT_TRUE(activate(second_id).has_value());
    ASSERT_TRUE(activate(first_id).has_value());
    std::vector<std::string> order;
    for (const FocusedWindow& w : reports_.items())
        order.push_back(w.class_name);
    EXPECT_EQ(order, (std::vector<std::string>{"secondwindow", "firstwindow"}));
}

// What a window manager may leave in _NET_ACTIVE_WINDOW: none (0), or a window that is already
// gone. Neither is reported, neither ends the process, and watching goes on.
TEST_F(FocusedWindowTest, NoWindowAndAVanishedWindowAreSkipped) {
    std::unique_ptr<RunningProgram> before;
    std::unique_ptr<RunningProgram> message;
    const std::string before_id = show_message(before, "before");
    const std::string message_id = show_message(message, "afterwards");
    start_watching();
    ASSERT_TRUE(activate(before_id).has_value());
    reports_.clear();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const Window gone = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    for (const Window value : {Window{0}, gone, Window{0}, gone}) {
        XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(display, False);
    }
    XCloseDisplay(display);
    const std::optional<FocusedWindow> report = activate(message_id);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->class_name, "afterwards");
    for (const FocusedWindow& w : reports_.items()) {
        EXPECT_NE(w.id, 0u);
        EXPECT_NE(w.id, gone);
    }
}

TEST_F(FocusedWindowTest, AHandlerThatThrowsDoesNotEndTheWatch) {
    std::unique_ptr<RunningProgram> first;
    std::unique_ptr<RunningProgram> second;
    const std::string first_id = show_message(first, "throwone");
    const std::string second_id = show_message(second, "throwtwo");
    watcher_ = platform::watch_focused_window([this](const FocusedWindow& window) {
        reports_.add(window);
        throw std::runtime_error("the handler failed");
    });
    EXPECT_TRUE(activate(first_id).has_value());
    EXPECT_TRUE(activate(second_id).has_value());
}

// Watchers started and stopped while windows keep changing: each stops at once, and none
// reports after it has gone.
TEST_F(FocusedWindowTest, StopsCleanlyWhileWindowsChange) {
    std::unique_ptr<RunningProgram> first;
    std::unique_ptr<RunningProgram> second;
    const std::string first_id = show_message(first, "stopone");
    const std::string second_id = show_message(second, "stoptwo");
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; !done; ++i)
            run_command({"xdotool", "windowactivate", i % 2 == 0 ? first_id : second_id});
    });
    const int after_stop = testing_support::notifications_after_stop(
        [](auto handler) { return platform::watch_focused_window(handler); });
    done = true;
    switcher.join();
    EXPECT_EQ(after_stop, 0);
}

}  // namespace

namespace {

// The threads of this process that watch the desktop (by the names the watchers give them).
std::size_t watcher_threads() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "focus watcher" || name == "input observer" ? 1 : 0;
    }
    return count;
}

// An X server of the test's own (a free display number, which Xvfb picks and prints), so that
// it can go away under the watchers: their threads end by themselves, the process goes on, and
// the watchers then go quietly. Also when they go before their threads have met the break.
TEST(DesktopWatchersX11, AServerThatGoesAwayEndsWatchingNotTheProcess) {
    for (const bool wait_for_threads : {true, false}) {
        SCOPED_TRACE(wait_for_threads ? "threads end first" : "watchers go at once");
        RunningProgram server(
            "/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        ASSERT_TRUE(server.wait_for_output("\n", 20s)) << server.errors();
        const std::string display = ":" + server.output().substr(0, server.output().find('\n'));
        const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
        ASSERT_EQ(watcher_threads(), 0u);
        setenv("DISPLAY", display.c_str(), 1);
        std::unique_ptr<platform::FocusWatcher> watcher;
        std::unique_ptr<platform::InputObserver> observer;
        EXPECT_NO_THROW(watcher = platform::watch_focused_window([](const FocusedWindow&) {}));
        EXPECT_NO_THROW(observer = platform::observe_input([](const platform::ObservedInput&) {}));
        setenv("DISPLAY", saved.c_str(), 1);
        EXPECT_EQ(watcher_threads(), 2u);
        server.signal(SIGKILL);
        EXPECT_NE(server.wait(20s), -1);
        if (wait_for_threads) {
            EXPECT_TRUE(
                testing_support::poll_until([&] { return watcher_threads() == 0; }, 20s, 5ms))
                << "the watchers' threads go on after the X server has gone";
        }
        watcher.reset();
        observer.reset();
        // (A thread that has been joined may still be listed for a moment while it ends.)
        EXPECT_TRUE(testing_support::poll_until([&] { return watcher_threads() == 0; }, 20s, 5ms));
    }
}

}  // namespace
