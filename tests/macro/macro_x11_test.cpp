// Whole commands through the macro executor and the XTest keyboard, against the X server the tests
// run (Xvfb) and a client that has the focus and logs the key events it receives
// (tests/rig/key_recorder.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "macro/executor.h"
#include "macro/parse.h"
#include "platform/keyboard.h"
#include "tests/macro/macro_test_support.h"
#include "tests/support/key_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/x11_tools.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using macro_test::kComplete;
using testing_support::LogCapture;
using testing_support::poll_until;
using Lines = std::vector<std::string>;

using testing_support::RecordedKey;

// "press H [H]", "release Shift_L": what the stream comparisons look at.
std::string brief(const RecordedKey& e) {
    return e.press ? "press " + e.sym + " [" + e.text + "]" : "release " + e.sym;
}

Lines briefs(const std::vector<RecordedKey>& events) {
    Lines out;
    for (const RecordedKey& e : events)
        out.push_back(brief(e));
    return out;
}

// One line per event: a failed comparison then shows the whole stream, as a diff.
std::string as_text(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// The X server's own view of the keyboard.
class ServerKeymap {
  public:
    ServerKeymap() : display_(XOpenDisplay(nullptr)) {}
    ~ServerKeymap() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    ServerKeymap(const ServerKeymap&) = delete;
    ServerKeymap& operator=(const ServerKeymap&) = delete;

    // The key codes that are down now; {-1} without a display.
    std::vector<int> keys_down() const {
        if (display_ == nullptr)
            return {-1};
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int code = 0; code < 256; ++code) {
            if ((keys[code / 8] >> (code % 8)) & 1)
                down.push_back(code);
        }
        return down;
    }

  private:
    Display* display_;
};

class MacroX11Test : public ::testing::Test {
  protected:
    // Pressed after an action: once the recorder reports its release it has got everything the
    // action sent, since the events of one connection arrive in order.
    static constexpr const char* kMarkerName = "pause";
    static constexpr const char* kMarkerSym = "Pause";

    void SetUp() override {
        core::reset_state();
        recorder_ = std::make_unique<testing_support::RunningProgram>(
            KEY_RECORDER_PATH, std::vector<std::string>{"300"});
        ASSERT_TRUE(recorder_->wait_for_output("ready\n", 20s))
            << "key recorder did not get the focus: " << recorder_->errors();
        keyboard_ = platform::make_system_keyboard();
        context_.keyboard = keyboard_;
        log_.emplace();
    }

    void TearDown() override {
        log_.reset();
        context_.keyboard.reset();
        keyboard_.reset();
        if (recorder_ != nullptr) {
            EXPECT_EQ(recorder_->output().find("focus-lost"), std::string::npos);
        }
        EXPECT_EQ(server_.keys_down(), std::vector<int>{}) << "keys left down";
        EXPECT_EQ(testing_support::buttons_down_on_server(), std::vector<int>{})
            << "buttons left down";
        core::reset_state();
    }

    // Every key event the recorder has received so far.
    std::vector<RecordedKey> recorded() const {
        return testing_support::parse_key_log(recorder_->output());
    }

    // Waits until the recorder has received an event that `match` accepts.
    bool recorder_shows(const std::function<bool(const RecordedKey&)>& match,
                        std::chrono::milliseconds deadline = 20s) const {
        return poll_until(
            [&] {
                for (const RecordedKey& e : recorded()) {
                    if (match(e))
                        return true;
                }
                return false;
            },
            deadline);
    }

    // All events the recorder got from the start of the test up to a marker key sent now (the
    // marker left out).
    std::vector<RecordedKey> all_events() {
        keyboard_->press(kMarkerName);
        const bool arrived =
            recorder_shows([](const RecordedKey& e) { return !e.press && e.sym == kMarkerSym; });
        std::vector<RecordedKey> events = recorded();
        if (!arrived || events.size() < 2) {
            ADD_FAILURE() << "the marker key did not arrive; recorder output:\n"
                          << recorder_->output();
            return {};
        }
        EXPECT_EQ(brief(events[events.size() - 2]), std::string("press ") + kMarkerSym + " []");
        events.resize(events.size() - 2);
        return events;
    }

    bool completions(std::size_t count, std::chrono::milliseconds deadline = 30s) const {
        return poll_until(
            [&] { return static_cast<std::size_t>(log_->count_line(kComplete)) >= count; },
            deadline);
    }

    ServerKeymap server_;
    std::unique_ptr<testing_support::RunningProgram> recorder_;
    std::shared_ptr<platform::Keyboard> keyboard_;
    // The program's context with the XTest keyboard.
    macro::Context context_;
    std::optional<LogCapture> log_;
};

// A chord, typed text with characters missing from the keymap, a hold and a repeat block with two
// concurrent branches, in one command.
TEST_F(MacroX11Test, CommandProducesExactlyItsKeyStream) {
    macro::macro_keypress(context_,
                          "ctrl+s, type:Hello\\, wörld €, hold:0.5:shift+w, "
                          "repeat:2:0.1:0:(a<||>b)",
                          macro::Call::top);
    // The command's own line, then one per branch thread: two threads in each of two passes.
    ASSERT_TRUE(completions(5)) << "log:\n" << ::testing::PrintToString(log_->lines());

    const std::vector<RecordedKey> events = all_events();
    Lines expected = {"press Control_L []", "press s [\\x13]", "release s", "release Control_L"};
    // The typed characters: keysym as the recorder names it, and the text it types.
    const std::pair<const char*, const char*> typed[] = {
        {"H", "H"},     {"e", "e"},     {"l", "l"},     {"l", "l"},          {"o", "o"},
        {"comma", ","}, {"space", " "}, {"w", "w"},     {"odiaeresis", "ö"}, {"r", "r"},
        {"l", "l"},     {"d", "d"},     {"space", " "}, {"U20AC", "€"},
    };
    for (const auto& [sym, text] : typed) {
        const bool shifted = std::string(sym) == "H";
        if (shifted)
            expected.push_back("press Shift_L []");
        expected.push_back(std::string("press ") + sym + " [" + text + "]");
        expected.push_back(std::string("release ") + sym);
        if (shifted)
            expected.push_back("release Shift_L");
    }
    const std::size_t hold_at = expected.size();
    // Exactly one press of w: the hold does not autorepeat.
    for (const char* line : {"press Shift_L []", "press W [W]", "release W", "release Shift_L"})
        expected.push_back(line);

    ASSERT_GE(events.size(), expected.size()) << ::testing::PrintToString(briefs(events));
    const std::vector<RecordedKey> sequence(
        events.begin(), events.begin() + static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(as_text(briefs(sequence)), as_text(expected));

    // Shift stays down through the 0.5 s hold, in X server time (whole milliseconds; the server
    // stamps an event when it gets to it, so a busy server may stamp the press late). The exact
    // times are checked on the virtual clock (executor_test.cpp).
    const long held_ms =
        static_cast<long>(events[hold_at + 3].time) - static_cast<long>(events[hold_at].time);
    EXPECT_GE(held_ms, 350) << "shift held " << held_ms << " ms";

    // The branches run side by side in any order. The executor presses a and b four times each
    // (two passes, each starting a thread per branch that presses its key twice).
    EXPECT_EQ(log_->count_line(macro_test::executing("a")), 4);
    EXPECT_EQ(log_->count_line(macro_test::executing("b")), 4);
    // The threads of the two passes start together, so their presses of one key overlap; the
    // keyboard keeps an overlapped key down until the last holder lets go, and the server takes a
    // second press of a key that is down as no new press. Whatever the overlap, each key goes
    // down and up in turn, ends up, and nothing else is sent.
    std::map<std::string, std::vector<bool>> branch_events;
    for (std::size_t i = expected.size(); i < events.size(); ++i) {
        const RecordedKey& e = events[i];
        EXPECT_TRUE(e.sym == "a" || e.sym == "b") << "unexpected event " << brief(e);
        branch_events[e.sym].push_back(e.press);
    }
    for (const char* key : {"a", "b"}) {
        const std::vector<bool>& seen = branch_events[key];
        EXPECT_GE(seen.size(), 4u) << key << " pressed fewer than twice";
        EXPECT_LE(seen.size(), 8u) << key << " pressed more than four times";
        EXPECT_EQ(seen.size() % 2, 0u) << key << " left down";
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], i % 2 == 0) << key << " event " << i << " out of turn";
    }

    EXPECT_EQ(server_.keys_down(), std::vector<int>{});
}

// Mouse names go wherever a key does: a press of mouseleft reaches the window under the pointer
// as button 1, held the press time; a chord with ctrl; hold:1:mouseright holds button 3 down
// for the second (X server time; lower bounds only, a busy server stamps late).
TEST_F(MacroX11Test, MouseNamesPressTheirButtons) {
    macro::macro_keypress(context_, "mouseleft, ctrl+mouseleft, hold:1:mouseright, wheelup",
                          macro::Call::top);
    ASSERT_TRUE(completions(1)) << "log:\n" << ::testing::PrintToString(log_->lines());
    const std::vector<RecordedKey> events = all_events();
    ASSERT_EQ(
        as_text(briefs(events)),
        as_text({"press button1 []", "release button1", "press Control_L []", "press button1 []",
                 "release button1", "release Control_L", "press button3 []", "release button3",
                 "press button4 []", "release button4"}));
    EXPECT_GE(events[1].time - events[0].time, platform::kPressHoldMs - 1u);
    EXPECT_NE(events[3].state & ControlMask, 0u);
    EXPECT_GE(events[4].time - events[3].time, platform::kPressHoldMs - 1u);
    EXPECT_GE(events[7].time - events[6].time, 900u) << "button 3 held for the second";
    EXPECT_EQ(testing_support::buttons_down_on_server(), std::vector<int>{});
}

// A cancel lifts a held mouse button like a key.
TEST_F(MacroX11Test, CancelledHoldReleasesItsButton) {
    macro::start(context_, macro::parse_branch("hold:5:mouseright"));
    ASSERT_TRUE(recorder_shows([](const RecordedKey& e) { return e.press && e.code == 3; }))
        << recorder_->output();
    ASSERT_EQ(testing_support::buttons_down_on_server(), std::vector<int>{3});
    macro::macro_keypress(context_, "<cancel>", macro::Call::top);
    ASSERT_TRUE(poll_until([] { return testing_support::buttons_down_on_server().empty(); }, 10s));
    ASSERT_TRUE(completions(1));
    EXPECT_EQ(briefs(all_events()), (Lines{"press button3 []", "release button3"}));
}

// A cancel cuts a long hold short, and its keys come up at once.
TEST_F(MacroX11Test, CancelledHoldReleasesItsKeys) {
    macro::start(context_, macro::parse_branch("hold:5:shift+w"));
    ASSERT_TRUE(recorder_shows([](const RecordedKey& e) { return e.press && e.sym == "W"; }))
        << recorder_->output();
    ASSERT_EQ(server_.keys_down().size(), 2u);

    const auto cancelled_at = std::chrono::steady_clock::now();
    macro::macro_keypress(context_, "<cancel>", macro::Call::top);
    ASSERT_TRUE(poll_until([&] { return server_.keys_down().empty(); }, 10s)) << "keys still down";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled_at).count();
    // The hold looks at the cancel every 0.1 s.
    EXPECT_LE(seconds, 0.3) << "keys came up " << seconds << " s after the cancel";

    // A hold cut short by a cancel still ends its command normally.
    ASSERT_TRUE(completions(1));
    EXPECT_EQ(briefs(all_events()),
              (Lines{"press Shift_L []", "press W [W]", "release W", "release Shift_L"}));
}

// The way out of the program lifts a key that a running hold keeps down.
TEST_F(MacroX11Test, ReleaseAllKeysLiftsAHeldKey) {
    macro::start(context_, macro::parse_branch("hold:5:ctrl"));
    ASSERT_TRUE(recorder_shows([](const RecordedKey& e) {
        return e.press && e.sym == "Control_L";
    })) << recorder_->output();
    ASSERT_EQ(server_.keys_down().size(), 1u);

    macro::release_all_keys(context_);
    EXPECT_EQ(server_.keys_down(), std::vector<int>{});
    EXPECT_TRUE(recorder_shows([](const RecordedKey& e) {
        return !e.press && e.sym == "Control_L";
    })) << recorder_->output();

    // End the hold rather than leave its thread behind; it must not press anything again.
    macro::macro_keypress(context_, "<cancel>", macro::Call::top);
    ASSERT_TRUE(completions(1));
    int ctrl_presses = 0;
    for (const RecordedKey& e : all_events())
        ctrl_presses += e.press && e.sym == "Control_L" ? 1 : 0;
    EXPECT_EQ(ctrl_presses, 1);
    EXPECT_EQ(server_.keys_down(), std::vector<int>{});
}

}  // namespace
