// The XTest keyboard against the X server the tests run (Xvfb) and a client that has the focus
// and logs what it receives (tests/rig/key_recorder.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard.h"
#include "tests/support/key_log.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/x11_tools.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/x_error_trap.h"

namespace {

using namespace std::chrono_literals;
using platform::KeyboardError;

using testing_support::RecordedKey;

// Reduces each event to a string such as "press Control_L" or "release s", so a test can compare a
// whole sequence and leave out times and key codes.
std::vector<std::string> briefs(const std::vector<RecordedKey>& events) {
    return testing_support::key_briefs(events);
}

// Each test gets a fresh recorder process and a fresh keyboard. Keys go out through keyboard_,
// travel through the X server to the focused recorder, and come back as text in the recorder's
// output, which take_events cuts into the part that belongs to the latest actions. Tests must not
// press the marker key themselves, since take_events would take its release for the end of a
// batch.
class XTestKeyboardTest : public ::testing::Test {
  protected:
    // The key pressed after each action: the recorder has got everything before it once it
    // reports this key's release, since one connection's events arrive in order.
    static constexpr const char* kMarkerName = "pause";
    // The same key as kMarkerName under its keysym name: the keyboard is asked for "pause", but
    // the log shows "Pause".
    static constexpr const char* kMarkerSym = "Pause";

    void SetUp() override {
        recorder_ = std::make_unique<testing_support::RunningProgram>(
            KEY_RECORDER_PATH, std::vector<std::string>{"300"});
        // Keys sent before the recorder has the focus would not reach it, so no test may start
        // until it prints that it is ready.
        ASSERT_TRUE(recorder_->wait_for_output("ready\n", 20s))
            << "key recorder did not get the focus: " << recorder_->errors();
        keyboard_ = platform::make_system_keyboard();
    }

    // The keyboard is closed first, so that the last check sees the server as the closed keyboard
    // leaves it. A lost focus is checked as well, because keys would then have gone to some other
    // window and the log could not be relied on.
    void TearDown() override {
        keyboard_.reset();
        // GoogleTest calls TearDown even when SetUp failed, so the recorder may not exist.
        if (recorder_ != nullptr) {
            EXPECT_EQ(recorder_->output().find("focus-lost"), std::string::npos);
        }
        EXPECT_EQ(testing_support::keys_down_on_server(), std::vector<int>{}) << "keys left down";
    }

    // The events the recorder received since the last call, up to the marker (left out).
    std::vector<RecordedKey> take_events() {
        // A test may have closed keyboard_ already, as ClosingTheKeyboardLiftsHeldKeys does. The
        // marker then comes from a temporary keyboard, held in `own` until this method returns so
        // that it stays open during the wait.
        platform::Keyboard* marker_keyboard = keyboard_.get();
        std::unique_ptr<platform::Keyboard> own;
        if (marker_keyboard == nullptr) {
            own = platform::make_system_keyboard();
            marker_keyboard = own.get();
        }
        marker_keyboard->press(kMarkerName);
        // Counts the markers sent in this test, including this one. The log is never cleared, so
        // this number tells where the current batch ends and the previous one ended.
        ++markers_;
        std::vector<RecordedKey> events;
        // Declared outside the lambda so that the failure message can show the log as last read.
        std::string out;
        const bool complete = testing_support::poll_until(
            [&] {
                // The output is cumulative, so each poll parses it again from the start.
                out = recorder_->output();
                const std::vector<RecordedKey> all = testing_support::parse_key_log(out);
                int markers_seen = 0;
                std::size_t since = 0;
                for (std::size_t i = 0; i < all.size(); ++i) {
                    // Only the marker's release counts; its press is skipped here and cut off
                    // below.
                    if (all[i].sym != kMarkerSym || all[i].press)
                        continue;
                    ++markers_seen;
                    // The batch starts right after the previous marker's release. On the first
                    // call markers_ is 1, the count is already 1 at the first marker, and `since`
                    // stays 0. On the second call, a first release at index 3 sets `since` to 4.
                    if (markers_seen == markers_ - 1)
                        since = i + 1;
                    // Continuing the example, a second release at index 9 gives an end of 9 - 1 =
                    // 8, which is exclusive: events 4 to 7 are returned, and the marker's press
                    // (8) and release (9) are dropped.
                    if (markers_seen == markers_) {
                        // Drop the marker's press and release.
                        events.assign(all.begin() + static_cast<std::ptrdiff_t>(since),
                                      all.begin() + static_cast<std::ptrdiff_t>(i) - 1);
                        // The cut assumes that the marker's press comes directly before its
                        // release. Any other event between them would shift the cut, so it is
                        // checked.
                        EXPECT_EQ(all[i - 1].brief(), std::string("press ") + kMarkerSym);
                        return true;
                    }
                }
                return false;
            },
            20s, 10ms);
        // The failure is recorded but the test goes on with an empty list, so callers assert on
        // the events before they index into them.
        if (!complete) {
            ADD_FAILURE() << "the marker key did not arrive; recorder output:\n" << out;
            return {};
        }
        return events;
    }

    std::unique_ptr<testing_support::RunningProgram> recorder_;
    std::unique_ptr<platform::Keyboard> keyboard_;
    int markers_ = 0;
};

// All keys are pressed first and the log is compared once, so the order of arrival is tested too.
// F13 comes again after F24 to show that it still arrives once another key missing from the keymap
// has been sent. The pause key is not listed because it is the marker.
TEST_F(XTestKeyboardTest, NamedKeysArriveAsTheirKeys) {
    struct Case {
        const char* name;
        const char* sym;
    };
    const Case cases[] = {
        {"a", "a"},
        {"z", "z"},
        {"5", "5"},
        {"comma", "comma"},
        {",", "comma"},
        {"period", "period"},
        {".", "period"},
        {"slash", "slash"},
        {"/", "slash"},
        {"semicolon", "semicolon"},
        {";", "semicolon"},
        {"minus", "minus"},
        {"-", "minus"},
        {"equal", "equal"},
        {"=", "equal"},
        {"apostrophe", "apostrophe"},
        {"'", "apostrophe"},
        {"bracketleft", "bracketleft"},
        {"[", "bracketleft"},
        {"]", "bracketright"},
        {"backslash", "backslash"},
        {"\\", "backslash"},
        {"grave", "grave"},
        {"`", "grave"},
        {"f1", "F1"},
        {"f5", "F5"},
        {"f12", "F12"},
        {"f13", "F13"},  // not on Xvfb's keymap: bound to a spare key code
        {"f24", "F24"},
        {"f13", "F13"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"enter", "Return"},
        {"return", "Return"},
        {"esc", "Escape"},
        {"space", "space"},
        {"tab", "Tab"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Prior"},
        {"pagedown", "Next"},
        {"printscreen", "Print"},
        {"menu", "Menu"},
        {"ctrl", "Control_L"},
        {"ctrlright", "Control_R"},
        {"shift", "Shift_L"},
        {"shiftright", "Shift_R"},
        {"alt", "Alt_L"},
        {"altright", "Alt_R"},
        {"win", "Super_L"},
        {"winright", "Super_R"},
        // Num Lock is off: the numpad keys read as their navigation symbols.
        {"num0", "KP_Insert"},
        {"num5", "KP_Begin"},
        {"num9", "KP_Prior"},
        {"decimal", "KP_Delete"},
        {"add", "KP_Add"},
        {"subtract", "KP_Subtract"},
        {"multiply", "KP_Multiply"},
        {"divide", "KP_Divide"},
        {"numenter", "KP_Enter"},
        {"volumeup", "XF86AudioRaiseVolume"},
        {"volumedown", "XF86AudioLowerVolume"},
        {"volumemute", "XF86AudioMute"},
        {"playpause", "XF86AudioPlay"},
        {"nexttrack", "XF86AudioNext"},
        {"prevtrack", "XF86AudioPrev"},
        {"stop", "XF86AudioStop"},
        {"browserstop", "XF86Stop"},
        // Lock keys twice, to leave their state as it was.
        {"capslock", "Caps_Lock"},
        {"capslock", "Caps_Lock"},
        {"numlock", "Num_Lock"},
        {"numlock", "Num_Lock"},
        {"scrolllock", "Scroll_Lock"},
        {"scrolllock", "Scroll_Lock"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // Each press adds two expected events, its press and its release, with nothing from
        // another key between them.
        keyboard_->press(c.name);
        expected.push_back(std::string("press ") + c.sym);
        expected.push_back(std::string("release ") + c.sym);
    }
    const std::vector<RecordedKey> events = take_events();
    // (The matcher names the first element that differs; a plain comparison prints 32 only.)
    ASSERT_THAT(briefs(events), ::testing::ElementsAreArray(expected));
    // The match above guarantees strict press and release pairs, so even indexes are presses.
    // Equal codes show that the key which went down is the one that came up, also for keys bound
    // to a spare code.
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        // Each press is held for the press time (X times are whole milliseconds).
        EXPECT_EQ(events[i].code, events[i + 1].code) << events[i].sym;
        EXPECT_GE(events[i + 1].time - events[i].time, platform::kPressHoldMs - 1u)
            << events[i].sym;
    }
}

// For ctrl, shift and up, the order down is Control_L, Shift_L, Up and the order back is Up,
// Shift_L, Control_L, so the modifiers cover the last key's whole press.
TEST_F(XTestKeyboardTest, ChordsGoDownInOrderAndUpInReverse) {
    keyboard_->chord({"ctrl", "s"});
    keyboard_->chord({"ctrl", "shift", "up"});
    keyboard_->chord({"alt", "f4"});
    const std::vector<RecordedKey> events = take_events();
    // Has to stop the test on a mismatch, since the checks below use fixed positions: events 1 and
    // 2 are the press and release of s.
    ASSERT_EQ(briefs(events),
              (std::vector<std::string>{
                  "press Control_L", "press s", "release s", "release Control_L", "press Control_L",
                  "press Shift_L", "press Up", "release Up", "release Shift_L", "release Control_L",
                  "press Alt_L", "press F4", "release F4", "release Alt_L"}));
    // Strictly greater: two events with the same millisecond stamp fail, even across the border
    // between two chords.
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_GT(events[i].time, events[i - 1].time) << "events " << i - 1 << " and " << i;
    }
    // ctrl+s: s is held for the press time.
    EXPECT_GE(events[2].time - events[1].time, platform::kPressHoldMs - 1u);
}

TEST_F(XTestKeyboardTest, TypedTextArrivesCharacterByCharacter) {
    // The last text has more characters missing from the keymap than there are spare key codes.
    const std::string texts[] = {"Hello, wörld €", "aa", "x😀y", "A\\\t~\n",
                                 "āăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĵķ"};
    // The expected strings are in the recorder's escaped notation. In the fourth text the
    // backslash comes back doubled, the tab as \x09, and the newline as \x0d, because it is typed
    // with the Return key, whose text is a carriage return.
    const std::string expected_text[] = {"Hello, wörld €", "aa", "x😀y", "A\\\\\\x09~\\x0d",
                                         "āăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĵķ"};
    for (std::size_t t = 0; t < std::size(texts); ++t) {
        keyboard_->type_text(texts[t], 0.0);
        // Taken once per text, so each batch holds the events of one text only and `typed` can be
        // compared with the entry at the same index.
        const std::vector<RecordedKey> events = take_events();
        std::string typed;
        int presses = 0;
        int releases = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const RecordedKey& e = events[i];
            if (e.press) {
                ++presses;
                // Shift is the only key allowed to go down without producing text. Any other
                // silent press would mean that a character was sent with a key code that had no
                // symbol for it.
                if (e.text.empty()) {
                    EXPECT_EQ(e.sym, "Shift_L")
                        << "a press that typed nothing, key code " << e.code;
                }
                typed += e.text;
            } else {
                ++releases;
            }
            // The same key pressed twice must not look like autorepeat.
            if (i > 0) {
                EXPECT_GT(e.time, events[i - 1].time) << texts[t] << " event " << i;
            }
        }
        // Only presses add text, so a character lost, doubled or out of order shows up here.
        EXPECT_EQ(typed, expected_text[t]);
        EXPECT_EQ(presses, releases) << texts[t];
    }
}

// Shift is pressed and released around each character that needs it and is not kept down from "A"
// to "!". The letter goes up before Shift does, which is why its release is still logged as "A"
// and not "a".
TEST_F(XTestKeyboardTest, ShiftedCharacterIsTypedWithShift) {
    keyboard_->type_text("aA!", 0.0);
    EXPECT_EQ(briefs(take_events()),
              (std::vector<std::string>{"press a", "release a", "press Shift_L", "press A",
                                        "release A", "release Shift_L", "press Shift_L",
                                        "press exclam", "release exclam", "release Shift_L"}));
}

TEST_F(XTestKeyboardTest, HeldKeyPressesOnce) {
    keyboard_->key_down("w");
    // The hold itself is what is tested: longer than X's usual autorepeat delay.
    std::this_thread::sleep_for(1200ms);
    keyboard_->key_up("w");
    const std::vector<RecordedKey> events = take_events();
    // Autorepeat would add further events for w between these two, so the exact list is the proof
    // that there was none.
    ASSERT_EQ(briefs(events), (std::vector<std::string>{"press w", "release w"}));
    // Allows 50 ms less than the 1200 ms sleep for differences in when the two events are stamped.
    EXPECT_GE(events[1].time - events[0].time, 1150u);
}

// The held keys include a modifier, plain keys and f13, which needs a spare key code, and they
// must come up in the reverse of the order in which they went down.
TEST_F(XTestKeyboardTest, ReleaseAllLiftsEveryHeldKey) {
    keyboard_->key_down("ctrl");
    keyboard_->key_down("a");
    keyboard_->key_down("f13");
    keyboard_->key_down("right");
    // Asks the server itself, so key_down must have taken effect there by the time it returns.
    EXPECT_EQ(testing_support::keys_down_on_server().size(), 4u);
    keyboard_->release_all();
    EXPECT_EQ(testing_support::keys_down_on_server(), std::vector<int>{});
    EXPECT_EQ(briefs(take_events()),
              (std::vector<std::string>{"press Control_L", "press a", "press F13", "press Right",
                                        "release Right", "release F13", "release a",
                                        "release Control_L"}));
}

TEST_F(XTestKeyboardTest, ClosingTheKeyboardLiftsHeldKeys) {
    keyboard_->key_down("shift");
    keyboard_->key_down("f5");
    // Destroying the keyboard must lift the keys without a call to release_all. From here on
    // take_events sends its marker through a keyboard of its own.
    keyboard_.reset();
    EXPECT_EQ(testing_support::keys_down_on_server(), std::vector<int>{});
    EXPECT_EQ(briefs(take_events()), (std::vector<std::string>{"press Shift_L", "press F5",
                                                               "release F5", "release Shift_L"}));
}

TEST_F(XTestKeyboardTest, UnknownKeysSendNothing) {
    try {
        keyboard_->key_down("foo");
        ADD_FAILURE() << "foo was accepted";
    } catch (const KeyboardError& e) {
        EXPECT_STREQ(e.what(), "unknown key name 'foo'");
    }
    // The first two names are valid, so this shows that a chord checks all its names before it
    // presses anything; otherwise Control_L and Shift_L would appear in the log.
    EXPECT_THROW(keyboard_->chord({"ctrl", "shift", "nokey"}), KeyboardError);
    EXPECT_THROW(keyboard_->press(""), KeyboardError);
    // One check covers all three refused calls: nothing may have arrived before the marker.
    EXPECT_EQ(briefs(take_events()), std::vector<std::string>{});
}

// Four threads press one letter each, 15 times, while a fifth types a text. Calls may interleave
// in any order, so the test checks not the whole sequence but what must hold in each order:
// presses and releases alternate per key, no press is lost, and the text stays in order.
TEST_F(XTestKeyboardTest, ThreadsShareOneKeyboard) {
    const std::vector<std::string> keys = {"q", "w", "e", "r"};
    constexpr int kRounds = 15;
    std::vector<std::thread> threads;
    for (const std::string& key : keys) {
        threads.emplace_back([this, key] {
            for (int i = 0; i < kRounds; ++i)
                keyboard_->press(key);
        });
    }
    // The text avoids q, w, e and r, so its characters can be told from the letters of the other
    // threads.
    threads.emplace_back([this] { keyboard_->type_text("zé€z", 0.0); });
    // All threads must be done before take_events, or presses could arrive after the marker and be
    // missed.
    for (auto& t : threads)
        t.join();

    const std::vector<RecordedKey> events = take_events();
    std::map<std::string, int> presses;
    // Whether each key is down at this point of the log. A key seen for the first time starts as
    // false, that is, up.
    std::map<std::string, bool> down;
    std::string typed;
    for (const RecordedKey& e : events) {
        if (e.press) {
            EXPECT_FALSE(down[e.sym]) << e.sym << " pressed twice without a release";
            ++presses[e.sym];
            // Leaves out the letters of the pressing threads, so `typed` collects the text of the
            // fifth thread alone.
            if (e.sym != "q" && e.sym != "w" && e.sym != "e" && e.sym != "r")
                typed += e.text;
        } else {
            EXPECT_TRUE(down[e.sym]) << e.sym << " released without a press";
        }
        down[e.sym] = e.press;
    }
    for (const std::string& key : keys)
        EXPECT_EQ(presses[key], kRounds) << key;
    EXPECT_EQ(typed, "zé€z");
}

// A request the server refuses no longer ends the process through Xlib's default handler: the
// key backend's connection catches it, and the backend reports it as a KeyboardError.
TEST(XErrorTrap, ARefusedRequestIsCaughtAndTheProcessLives) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    {
        // The inner block ends the trap before XCloseDisplay, so it never outlives the connection
        // it was made for.
        platform::XErrorTrap trap(display);
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        // A key code below the server's range: BadValue.
        XTestFakeKeyEvent(display, static_cast<unsigned>(min_code - 1), True, CurrentTime);
        // Xlib buffers requests and errors come back later. XSync sends the buffer and waits until
        // the server has handled it, so the error has arrived before take_error looks for it.
        XSync(display, False);
        const std::optional<std::string> error = trap.take_error();
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("BadValue"), std::string::npos) << *error;
        // Taking an error also clears it; a second call without a new request finds nothing.
        EXPECT_FALSE(trap.take_error().has_value());

        // A request the server takes leaves nothing behind.
        XTestFakeKeyEvent(display, static_cast<unsigned>(min_code), False, CurrentTime);
        // Needed here as well: without the round trip, an empty result could just mean that the
        // server had not answered yet.
        XSync(display, False);
        EXPECT_FALSE(trap.take_error().has_value());
    }
    XCloseDisplay(display);
}

}  // namespace
