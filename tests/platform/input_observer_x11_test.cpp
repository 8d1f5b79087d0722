// The input observer against the test X server (Xvfb): keys and buttons sent through XTest (by
// xdotool and by the program's own keyboard backend) are observed by name while they still reach
// the window they were meant for (the key recorder, or a window of this test).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_observer.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "tests/support/collected.h"
#include "tests/support/desktop_watch.h"
#include "tests/support/key_log.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/x11_tools.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using platform::ObservedInput;
using testing_support::Collected;
using testing_support::run_command;

using Seen = testing_support::SeenInput;
using testing_support::briefs;

class InputObserverTest : public ::testing::Test {
  protected:
    void observe(const std::vector<std::string>& only = {}) {
        observer_ = platform::observe_input(
            [this](const ObservedInput& input) { seen_.add(Seen(input)); }, only);
    }

    // Waits until `brief` ("release f13") has been seen.
    bool saw(const std::string& brief) {
        return seen_.wait_for([&](const Seen& s) { return s.brief() == brief; }).has_value();
    }

    Collected<Seen> seen_;
    std::unique_ptr<platform::InputObserver> observer_;
};

// The key recorder has the focus: the keys observed must still reach it.
class InputObserverKeysTest : public InputObserverTest {
  protected:
    void SetUp() override {
        recorder_ = std::make_unique<testing_support::RunningProgram>(
            KEY_RECORDER_PATH, std::vector<std::string>{"300"});
        ASSERT_TRUE(recorder_->wait_for_output("ready\n", 20s))
            << "key recorder did not get the focus: " << recorder_->errors();
    }

    void TearDown() override {
        observer_.reset();
        EXPECT_EQ(testing_support::keys_down_on_server(), std::vector<int>{}) << "keys left down";
    }

    // Waits until the recorder has logged `brief` ("press F13").
    bool recorder_got(const std::string& brief) {
        return testing_support::poll_until(
            [&] {
                for (const auto& key : testing_support::parse_key_log(recorder_->output())) {
                    if (key.brief() == brief)
                        return true;
                }
                return false;
            },
            20s, 5ms);
    }

    std::unique_ptr<testing_support::RunningProgram> recorder_;
};

// F13 on the keymap, as on a keyboard that has the key (Xvfb's has none, and xdotool would bind
// a spare key code for the moment of each event: see input_observer.h).
TEST_F(InputObserverKeysTest, XdotoolF13IsObservedAndStillReachesTheFocusedWindow) {
    const testing_support::KeymapBinding f13("F13");
    ASSERT_NE(f13.code(), 0) << "no key code free for F13";
    observe();
    run_command({"xdotool", "keydown", "F13"});
    ASSERT_TRUE(saw("press f13"));
    EXPECT_TRUE(recorder_got("press F13"));
    EXPECT_FALSE(seen_.wait_for([](const Seen& s) { return !s.press; }, 0ms).has_value())
        << "released before the key came up";
    run_command({"xdotool", "keyup", "F13"});
    ASSERT_TRUE(saw("release f13"));
    EXPECT_TRUE(recorder_got("release F13"));
    EXPECT_EQ(briefs(seen_.items()), (std::vector<std::string>{"press f13", "release f13"}));
    for (const Seen& s : seen_.items())
        EXPECT_TRUE(s.synthetic) << s.brief() << ": XTest input is synthetic";
}

// Every key the keyboard backend sends is observed by the name it was sent by (its main name).
TEST_F(InputObserverKeysTest, EveryKeyOfTheTableIsObservedByItsName) {
    observe();
    auto keyboard = platform::make_system_keyboard();
    std::string missing;
    const std::vector<std::string> expected = testing_support::press_every_key(
        *keyboard, [&](std::size_t count) { return seen_.wait_for_count(count); }, &missing);
    EXPECT_EQ(missing, "") << "a key not seen";
    EXPECT_THAT(briefs(seen_.items()), ::testing::ElementsAreArray(expected));
}

// A key held by two holds at once goes down twice (the second an X autorepeat-like press) and up
// once: one press, one release.
TEST_F(InputObserverKeysTest, AKeyHeldTwiceIsOnePressAndOneRelease) {
    observe();
    auto keyboard = platform::make_system_keyboard();
    keyboard->key_down("f13");
    keyboard->key_down("f13");
    keyboard->key_down("space");
    keyboard->key_up("f13");
    keyboard->key_up("space");
    ASSERT_TRUE(saw("release space"));
    keyboard->key_up("f13");
    ASSERT_TRUE(saw("release f13"));
    EXPECT_EQ(briefs(seen_.items()), (std::vector<std::string>{"press f13", "press space",
                                                               "release space", "release f13"}));
}

TEST_F(InputObserverKeysTest, OnlyTheWantedNamesAreReported) {
    // The clicks go to the recorder, which has the focus already.
    const std::optional<std::string> recorder_window =
        testing_support::wait_for_window(recorder_->pid(), "key recorder", 20s);
    ASSERT_TRUE(recorder_window.has_value());
    run_command({"xdotool", "mousemove", "--window", *recorder_window, "50", "50"});
    observe({"f13", "capslock", "mouse4"});
    auto keyboard = platform::make_system_keyboard();
    for (const char* name : {"a", "shift", "f12", "f13", "f14"})
        keyboard->press(name);
    ASSERT_TRUE(saw("release f13"));
    EXPECT_TRUE(recorder_got("release F14")) << "the keys reach the recorder";
    run_command({"xdotool", "click", "1"});
    run_command({"xdotool", "click", "8"});
    ASSERT_TRUE(saw("release mouse4"));
    // What comes after f13 is seen after it; the unwanted keys before it are not seen at all.
    EXPECT_EQ(briefs(seen_.items()), (std::vector<std::string>{"press f13", "release f13",
                                                               "press mouse4", "release mouse4"}));
}

TEST_F(InputObserverKeysTest, AHandlerThatThrowsDoesNotEndTheObservation) {
    observer_ = platform::observe_input(
        [this](const ObservedInput& input) {
            seen_.add(Seen(input));
            throw std::runtime_error("the handler failed");
        },
        {"f5", "f6"});
    auto keyboard = platform::make_system_keyboard();
    keyboard->press("f5");
    keyboard->press("f6");
    ASSERT_TRUE(saw("release f6"));
    EXPECT_EQ(briefs(seen_.items()),
              (std::vector<std::string>{"press f5", "release f5", "press f6", "release f6"}));
}

TEST_F(InputObserverTest, AnUnknownNameIsRefused) {
    EXPECT_THROW(observe({"f13", "mouse6"}), platform::UnknownKeyError);
    EXPECT_THROW(observe({""}), platform::UnknownKeyError);
}

// A window of this test under the pointer: it receives the buttons the observer sees.
class ButtonWindow {
  public:
    ButtonWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            return;
        const int screen = DefaultScreen(display_);
        window_ =
            XCreateSimpleWindow(display_, RootWindow(display_, screen), 300, 300, kWidth, kHeight,
                                1, BlackPixel(display_, screen), WhitePixel(display_, screen));
        XSelectInput(display_, window_, ButtonPressMask | ButtonReleaseMask | ExposureMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~ButtonWindow() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    ButtonWindow(const ButtonWindow&) = delete;
    ButtonWindow& operator=(const ButtonWindow&) = delete;

    bool ok() const { return display_ != nullptr; }
    std::string id() const { return std::to_string(window_); }

    // The pointer is over the window.
    bool has_pointer() const {
        Window root = 0;
        Window child = 0;
        int root_x = 0;
        int root_y = 0;
        int x = -1;
        int y = -1;
        unsigned mask = 0;
        XQueryPointer(display_, window_, &root, &child, &root_x, &root_y, &x, &y, &mask);
        return x >= 0 && x < kWidth && y >= 0 && y < kHeight;
    }

    // Waits until the window has received a press and a release of `button`.
    bool received(unsigned button) {
        return testing_support::poll_until(
            [&] {
                XEvent event;
                while (XCheckWindowEvent(display_, window_, ButtonPressMask | ButtonReleaseMask,
                                         &event)) {
                    if (event.xbutton.button == button)
                        (event.type == ButtonPress ? pressed_ : released_) = true;
                }
                return pressed_ && released_;
            },
            20s, 5ms);
    }

    void forget() { pressed_ = released_ = false; }

  private:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 200;
    Display* display_;
    Window window_ = 0;
    bool pressed_ = false;
    bool released_ = false;
};

TEST_F(InputObserverTest, MouseButtonsAreObservedByNameAndStillReachTheWindow) {
    ButtonWindow window;
    ASSERT_TRUE(window.ok());
    // Once the window manager has placed the window (it may move it after it is mapped), the
    // pointer goes over it.
    ASSERT_TRUE(testing_support::window_manager_round_trip(30s));
    ASSERT_TRUE(testing_support::poll_until(
        [&] {
            int status = 0;
            run_command({"xdotool", "mousemove", "--window", window.id(), "150", "100"}, &status);
            return status == 0 && window.has_pointer();
        },
        20s, 50ms));
    observe();
    const std::pair<unsigned, const char*> cases[] = {
        {8, "mouse4"},     {9, "mouse5"},  {1, "mouseleft"}, {2, "mousemiddle"},
        {3, "mouseright"}, {4, "wheelup"}, {5, "wheeldown"},
    };
    for (const auto& [button, name] : cases) {
        SCOPED_TRACE(name);
        seen_.clear();
        window.forget();
        run_command({"xdotool", "click", std::to_string(button)});
        ASSERT_TRUE(saw(std::string("release ") + name));
        EXPECT_EQ(briefs(seen_.items()),
                  (std::vector<std::string>{std::string("press ") + name,
                                            std::string("release ") + name}));
        EXPECT_TRUE(seen_.items().front().synthetic);
        EXPECT_TRUE(window.received(button))
            << "button " << button << " did not reach the window " << window.id()
            << "; under the pointer: " << run_command({"xdotool", "getmouselocation", "--shell"})
            << "visible windows: "
            << run_command({"xdotool", "search", "--onlyvisible", "--name", ""});
    }
    // The horizontal wheel has no name.
    seen_.clear();
    run_command({"xdotool", "click", "6"});
    run_command({"xdotool", "click", "8"});
    ASSERT_TRUE(saw("release mouse4"));
    EXPECT_EQ(briefs(seen_.items()), (std::vector<std::string>{"press mouse4", "release mouse4"}));
}

// Observers started and stopped while keys keep coming: each stops at once, and none reports
// after it has gone.
TEST_F(InputObserverKeysTest, StopsCleanlyDuringInput) {
    std::atomic<bool> done{false};
    std::thread typist([&] {
        auto keyboard = platform::make_system_keyboard();
        while (!done)
            keyboard->press("f5");
    });
    const int after_stop = testing_support::notifications_after_stop(
        [](auto handler) { return platform::observe_input(handler); });
    done = true;
    typist.join();
    EXPECT_EQ(after_stop, 0);
}

}  // namespace
