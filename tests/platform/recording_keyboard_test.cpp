/*
 * Checks the contract of RecordingKeyboard by driving it through its public calls and comparing
 * the text events it stores, such as "down:a", "up:a" and "type:x", with exact expected lists.
 * Keys pass from down to held to up, and keys_down() is checked beside the event list because a
 * key can stay held when its release fails. Timing tests hand the keyboard a VirtualClock and
 * compare its timeline() to the millisecond. The threaded tests can't predict the order between
 * threads, so they check counts and balances after joining.
 */
#include "tests/support/recording_keyboard.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/virtual_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::KeyboardError;
using testing_support::RecordingKeyboard;
using testing_support::VirtualClock;
using Events = std::vector<std::string>;
using Timeline = std::vector<testing_support::TimedEvent>;

// Runs `fn`, expecting KeyboardError with exactly `message`.
template <class F>
void expect_error(F&& fn, const std::string& message) {
    // An exception of another type isn't caught here, so it leaves the helper and fails the test.
    // Both failures recorded below are non-fatal, so the checks after a call to this helper still
    // run.
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const KeyboardError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(RecordingKeyboard, PressAndChordOrder) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing. A
        // case that needs a capture won't convert to this type.
        void (*run)(RecordingKeyboard&);
        Events events;
    };
    const Case cases[] = {
        {"press", [](RecordingKeyboard& k) { k.press("a"); }, {"down:a", "up:a"}},
        {"press by character", [](RecordingKeyboard& k) { k.press(","); }, {"down:,", "up:,"}},
        {"chord",
         [](RecordingKeyboard& k) {
             k.chord({"ctrl", "s"});
         },
         {"down:ctrl", "down:s", "up:s", "up:ctrl"}},
        {"three-key chord",
         [](RecordingKeyboard& k) {
             k.chord({"ctrl", "shift", "esc"});
         },
         {"down:ctrl", "down:shift", "down:esc", "up:esc", "up:shift", "up:ctrl"}},
        {"chord of one key", [](RecordingKeyboard& k) { k.chord({"f5"}); }, {"down:f5", "up:f5"}},
        {"down and up by different names of one key",
         [](RecordingKeyboard& k) {
             // The two names mean one key: the release by the second name leaves keys_down()
             // empty. Each event still carries the name the caller used, not a common one.
             k.key_down("control");
             k.key_up("ctrlleft");
         },
         {"down:control", "up:ctrlleft"}},
        {"up of a key that is not down is still sent",
         [](RecordingKeyboard& k) { k.key_up("shift"); },
         {"up:shift"}},
        {"mouse button",
         [](RecordingKeyboard& k) { k.press("mouseleft"); },
         {"down:mouseleft", "up:mouseleft"}},
        {"mouse button by its number",
         [](RecordingKeyboard& k) { k.press("mouse2"); },
         {"down:mouse2", "up:mouse2"}},
        {"chord with a button",
         [](RecordingKeyboard& k) {
             k.chord({"ctrl", "mouseleft"});
         },
         {"down:ctrl", "down:mouseleft", "up:mouseleft", "up:ctrl"}},
        {"held button",
         [](RecordingKeyboard& k) {
             k.key_down("mouse4");
             k.key_up("mouse4");
         },
         {"down:mouse4", "up:mouse4"}},
        {"wheel notch",
         [](RecordingKeyboard& k) { k.press("wheelup"); },
         {"down:wheelup", "up:wheelup"}},
        {"the wheel turns when it goes down and never stays down",
         [](RecordingKeyboard& k) {
             // Each key_down on the wheel records its own down and up at once, so two calls give
             // four events and the closing key_up adds none.
             k.key_down("wheeldown");
             k.key_down("wheeldown");
             k.key_up("wheeldown");
         },
         {"down:wheeldown", "up:wheeldown", "down:wheeldown", "up:wheeldown"}},
        {"chord with the wheel",
         [](RecordingKeyboard& k) {
             k.chord({"shift", "wheelup"});
         },
         {"down:shift", "down:wheelup", "up:wheelup", "up:shift"}},
    };
    for (const Case& c : cases) {
        // A fresh keyboard for each case keeps events and held keys from leaking into the next
        // row.
        RecordingKeyboard keyboard;
        c.run(keyboard);
        EXPECT_EQ(keyboard.events(), c.events) << c.what;
        EXPECT_TRUE(keyboard.keys_down().empty()) << c.what;
    }
}

TEST(RecordingKeyboard, UnknownNamesSendNothing) {
    RecordingKeyboard keyboard;
    expect_error([&] { keyboard.key_down("foo"); }, "unknown key name 'foo'");
    expect_error([&] { keyboard.key_up(""); }, "unknown key name ''");
    expect_error([&] { keyboard.press("hold:1:w"); }, "unknown key name 'hold:1:w'");
    // A chord with one bad name presses none of its keys.
    expect_error([&] { keyboard.chord({"ctrl", "shift", "bogus"}); }, "unknown key name 'bogus'");
    // Checked once after the four failed calls. For the chord it proves that names are looked up
    // before the first key goes down: "ctrl" and "shift" are valid and would otherwise have left
    // events here.
    EXPECT_TRUE(keyboard.events().empty());
    EXPECT_TRUE(keyboard.keys_down().empty());
}

TEST(RecordingKeyboard, FailedKeyDownIsNotHeld) {
    RecordingKeyboard keyboard;
    keyboard.fail_key_down("w");
    expect_error([&] { keyboard.key_down("w"); }, "the system refused key 'w'");
    EXPECT_TRUE(keyboard.keys_down().empty());
    // A refused key was never recorded as held, so there is nothing to lift and no stray "up:w"
    // appears.
    keyboard.release_all();
    EXPECT_TRUE(keyboard.events().empty());

    // The failure follows the key, whatever name it is pressed by.
    keyboard.fail_key_down("ctrl", "access denied");
    expect_error([&] { keyboard.key_down("lctrl"); }, "access denied");
    // Drops both failures set above, which is why "w", refused at the start, can be pressed now.
    keyboard.clear_failures();
    keyboard.press("w");
    EXPECT_EQ(keyboard.events(), (Events{"down:w", "up:w"}));
}

TEST(RecordingKeyboard, ChordLiftsItsKeysWhenOneFails) {
    RecordingKeyboard keyboard;
    keyboard.fail_key_down("s");
    expect_error(
        [&] {
            keyboard.chord({"ctrl", "shift", "s", "a"});
        },
        "the system refused key 's'");
    // The third key fails, so the two already down are lifted in reverse order. "s" gets no up
    // because it never went down, and "a" is not reached.
    EXPECT_EQ(keyboard.events(), (Events{"down:ctrl", "down:shift", "up:shift", "up:ctrl"}));
    EXPECT_TRUE(keyboard.keys_down().empty());
}

TEST(RecordingKeyboard, ReleaseAllLiftsHeldKeysNewestFirst) {
    RecordingKeyboard keyboard;
    keyboard.key_down("a");
    keyboard.key_down("control");
    keyboard.key_down("f5");
    keyboard.key_down("a");  // held twice: still one key
    keyboard.key_down("b");
    keyboard.key_up("b");
    // The order is that of the first press: the second key_down("a") neither adds an entry nor
    // moves "a" behind "f5". The names are those used to press, hence "control".
    EXPECT_EQ(keyboard.keys_down(), (Events{"a", "control", "f5"}));
    // Empties the record so that the next take_events() returns only what release_all() sends.
    keyboard.take_events();

    keyboard.release_all();
    // "a" went down twice but is lifted by a single up: release_all() clears the key whatever its
    // number of holders.
    EXPECT_EQ(keyboard.take_events(), (Events{"up:f5", "up:control", "up:a"}));
    EXPECT_TRUE(keyboard.keys_down().empty());
    keyboard.release_all();
    EXPECT_TRUE(keyboard.events().empty());
}

TEST(RecordingKeyboard, KeyHeldTwiceComesUpWithTheLastHolder) {
    // A hold on one macro thread and a chord with the same key on another.
    RecordingKeyboard keyboard;
    keyboard.key_down("shift");
    // The chord makes a second holder of shift. Its down is sent again, but its up is withheld
    // because one holder remains (2 to 1); the key_up below takes the count to 0 and sends
    // "up:shift".
    keyboard.chord({"shift", "a"});
    EXPECT_EQ(keyboard.keys_down(), (Events{"shift"}));
    keyboard.key_up("shift");
    EXPECT_EQ(keyboard.events(),
              (Events{"down:shift", "down:shift", "down:a", "up:a", "up:shift"}));
    EXPECT_TRUE(keyboard.keys_down().empty());
}

TEST(RecordingKeyboard, TypeTextOneEventPerCharacter) {
    struct Case {
        std::string text;
        Events events;
    };
    // "\r\n" and a lone "\r" each give one "\n", so the third row has three newlines, not four.
    // Tab is kept, while the control bytes 0x01 and 0x7f are dropped without an event. The literal
    // before "b" is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    const Case cases[] = {
        {"Hi, é€😀", {"type:H", "type:i", "type:,", "type: ", "type:é", "type:€", "type:😀"}},
        {"", {}},
        {"a\r\nb\rc\nd\te",
         {"type:a", "type:\n", "type:b", "type:\n", "type:c", "type:\n", "type:d", "type:\t",
          "type:e"}},
        {std::string("x\x01y\x7f", 4), {"type:x", "type:y"}},
        // Bytes that are not UTF-8 become U+FFFD, one per byte; the text around them survives.
        {"a\xff\xc3"
         "b",
         {"type:a", "type:\uFFFD", "type:\uFFFD", "type:b"}},
        {"\xed\xa0\x80!", {"type:\uFFFD", "type:\uFFFD", "type:\uFFFD", "type:!"}},
    };
    for (const Case& c : cases) {
        RecordingKeyboard keyboard;
        keyboard.type_text(c.text, 0);
        EXPECT_EQ(keyboard.events(), c.events) << c.text;
        // Typed characters are not entered as held keys, so there is nothing for a later release
        // to lift.
        EXPECT_TRUE(keyboard.keys_down().empty());
    }
}

TEST(RecordingKeyboard, TypeTextStartsACharacterEveryDelayAndHoldsItThePressTime) {
    using namespace std::chrono_literals;
    struct Case {
        double delay;
        double press_time;
        Timeline timeline;
    };
    // Each entry is start, event and time held. The next character starts at the later of start +
    // delay and start + press time + the 1 ms event gap: 0.1 and 0.03 give max(100, 31) = 100 ms,
    // while 0.06 and 0.06 give max(60, 61) = 61 ms.
    const Case cases[] = {
        // Two waits between three characters, none after the last; each character down 30 ms.
        {0.1, 0.03, {{0ms, "type:a", 30ms}, {100ms, "type:b", 30ms}, {200ms, "type:c", 30ms}}},
        // The typing delay of commands, 0.06 s, and the default press time.
        {0.06, 0.03, {{0ms, "type:a", 30ms}, {60ms, "type:b", 30ms}, {120ms, "type:c", 30ms}}},
        // A press time that fills the delay: the next character an event gap after the release.
        {0.06, 0.06, {{0ms, "type:a", 60ms}, {61ms, "type:b", 60ms}, {122ms, "type:c", 60ms}}},
        {0.06, 0.2, {{0ms, "type:a", 200ms}, {201ms, "type:b", 200ms}, {402ms, "type:c", 200ms}}},
        // A delay shorter than the press time, or none: likewise.
        {0.01, 0.03, {{0ms, "type:a", 30ms}, {31ms, "type:b", 30ms}, {62ms, "type:c", 30ms}}},
        {0, 0.01, {{0ms, "type:a", 10ms}, {11ms, "type:b", 10ms}, {22ms, "type:c", 10ms}}},
    };
    for (const Case& c : cases) {
        // A new clock for each case makes its timeline start at 0 ms.
        auto clock = std::make_shared<VirtualClock>();
        RecordingKeyboard keyboard(platform::KeyPacing{}, clock);
        keyboard.set_press_time(c.press_time);
        keyboard.type_text("abc", c.delay);
        EXPECT_EQ(keyboard.timeline(), c.timeline) << c.delay << " " << c.press_time;
    }
}

TEST(RecordingKeyboard, ThePressTimeIsClampedToItsRange) {
    // Pairs of the value set and the value expected, in seconds. Values outside 0.01 to 0.5 go to
    // the nearer bound, infinities included. NaN has no nearer bound and gives the default 0.03;
    // since the row before it leaves 0.01 in place, this also shows that NaN resets the press time
    // rather than being ignored.
    const std::pair<double, double> cases[] = {
        {0.03, 0.03},
        {0.01, 0.01},
        {0.5, 0.5},
        {0.25, 0.25},
        {0.005, 0.01},
        {0, 0.01},
        {-1, 0.01},
        {0.6, 0.5},
        {1e300, 0.5},
        {std::numeric_limits<double>::infinity(), 0.5},
        {-std::numeric_limits<double>::infinity(), 0.01},
        {std::numeric_limits<double>::quiet_NaN(), 0.03},
    };
    RecordingKeyboard keyboard;
    for (const auto& [set, expected] : cases) {
        EXPECT_EQ(platform::clamp_press_time(set), expected) << set;
        keyboard.set_press_time(set);
        EXPECT_DOUBLE_EQ(keyboard.press_time(), expected) << set;
    }
    // A backend starts with the press time of its pacing (the product's: 0.03 s).
    EXPECT_DOUBLE_EQ(RecordingKeyboard(platform::KeyPacing{}).press_time(),
                     platform::kDefaultPressTime);
}

TEST(RecordingKeyboard, ThePressTimeHoldsPressesChordsAndButtons) {
    using namespace std::chrono_literals;
    auto clock = std::make_shared<VirtualClock>();
    RecordingKeyboard keyboard(platform::KeyPacing{}, clock);
    keyboard.set_press_time(0.25);
    keyboard.press("a");
    keyboard.chord({"ctrl", "mouseright"});
    keyboard.press("wheelup");  // the wheel has no press time
    keyboard.set_press_time(0.01);
    keyboard.press("mouse5");
    // Two steps make up these times: 250 ms of holding and a 1 ms gap between events. The chord's
    // hold counts from its last down, so 252 + 250 = 502, and ctrl follows at 503. The wheel's up
    // comes after the gap alone, 504 to 505. mouse5 uses the new press time: 506 + 10 = 516.
    EXPECT_EQ(keyboard.timeline(), (Timeline{{0ms, "down:a"},
                                             {250ms, "up:a"},
                                             {251ms, "down:ctrl"},
                                             {252ms, "down:mouseright"},
                                             {502ms, "up:mouseright"},
                                             {503ms, "up:ctrl"},
                                             {504ms, "down:wheelup"},
                                             {505ms, "up:wheelup"},
                                             {506ms, "down:mouse5"},
                                             {516ms, "up:mouse5"}}));
}

// The press time may change while macro threads press keys: each press keeps one of the times,
// and every key comes up.
TEST(RecordingKeyboard, ThePressTimeChangesWhileOtherThreadsPress) {
    // The pacing is a 10 ms press time and no gap between events. The starting press time
    // therefore equals one of the two values the setter alternates between.
    RecordingKeyboard keyboard(
        platform::KeyPacing{std::chrono::milliseconds(10), std::chrono::milliseconds(0)});
    // Atomic because the setter thread reads it while the main thread writes it.
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done; ++i)
            keyboard.set_press_time(i % 2 == 0 ? 0.01 : 0.02);
    });
    std::vector<std::thread> pressers;
    for (const char* key : {"a", "mouseleft", "wheeldown"}) {
        // The key is captured by value since the loop variable is gone by the time the thread may
        // read it; the keyboard outlives the joins and can be captured by reference.
        pressers.emplace_back([&keyboard, key] {
            for (int i = 0; i < 10; ++i) {
                keyboard.press(key);
                keyboard.type_text("x", 0);
            }
        });
    }
    for (auto& presser : pressers)
        presser.join();
    // Set only after the pressers are joined, so the press time keeps changing for as long as they
    // run. Without it the setter would loop forever and its join would hang.
    done = true;
    setter.join();
    EXPECT_TRUE(keyboard.keys_down().empty());
    EXPECT_EQ(keyboard.count("down:mouseleft"), 10u);
    EXPECT_EQ(keyboard.count("up:mouseleft"), 10u);
    // Three threads type one "x" in each of ten rounds: 3 * 10 = 30.
    EXPECT_EQ(keyboard.count("type:x"), 30u);
    // Which value was set last depends on timing, so either is accepted. The comparison is exact,
    // so a torn or mixed value would fail.
    const double press_time = keyboard.press_time();
    EXPECT_TRUE(press_time == 0.01 || press_time == 0.02) << press_time;
}

// The close lifts what is held; afterwards pressing and typing fail and releasing does nothing.
TEST(RecordingKeyboard, AfterTheCloseNothingIsSent) {
    RecordingKeyboard keyboard;
    keyboard.key_down("shift");
    keyboard.key_down("mouseleft");
    keyboard.close();
    // Closing lifts held keys newest first, as release_all() does, and records those ups before
    // the keyboard stops sending.
    EXPECT_EQ(keyboard.events(),
              (Events{"down:shift", "down:mouseleft", "up:mouseleft", "up:shift"}));
    const std::string closed = "the keyboard is closed: the program is ending";
    expect_error([&] { keyboard.key_down("a"); }, closed);
    expect_error([&] { keyboard.press("wheelup"); }, closed);
    expect_error([&] { keyboard.chord({"ctrl", "c"}); }, closed);
    expect_error([&] { keyboard.type_text("x", 0); }, closed);
    keyboard.key_up("shift");
    keyboard.release_all();
    keyboard.close();
    // Still the two downs and two ups from before: the refused calls, the late key_up,
    // release_all() and the second close() added nothing.
    EXPECT_EQ(keyboard.events().size(), 4u);
    EXPECT_TRUE(keyboard.keys_down().empty());
}

TEST(RecordingKeyboard, PressHoldsForThePressTimeAndEventsKeepTheirGap) {
    using namespace std::chrono_literals;
    auto clock = std::make_shared<VirtualClock>();
    RecordingKeyboard keyboard(platform::KeyPacing{120ms, 5ms}, clock);
    keyboard.press("a");
    keyboard.chord({"ctrl", "a"});
    // The hold is 120 ms and the gap 5 ms: "a" comes up at 120, ctrl goes down at 125 and the
    // second "a" at 130. That one is held until 130 + 120 = 250, and ctrl follows a gap later at
    // 255.
    EXPECT_EQ(keyboard.timeline(), (Timeline{{0ms, "down:a"},
                                             {120ms, "up:a"},
                                             {125ms, "down:ctrl"},
                                             {130ms, "down:a"},
                                             {250ms, "up:a"},
                                             {255ms, "up:ctrl"}}));
}

TEST(RecordingKeyboard, RefusesWhatItIsToldToRefuse) {
    RecordingKeyboard keyboard;
    keyboard.fail_key_up("a", "no up");
    keyboard.press("b");
    expect_error([&] { keyboard.press("a"); }, "no up");
    // The down was sent and only the up was refused, so the key must stay listed as held;
    // otherwise release_all() below could not lift it.
    EXPECT_EQ(keyboard.keys_down(), Events{"a"});
    keyboard.fail_typing("no typing");
    expect_error([&] { keyboard.type_text("xy", 0); }, "no typing");
    keyboard.clear_failures();
    keyboard.release_all();
    keyboard.type_text("z", 0);
    // No "type:x" or "type:y" appears, as the refusal comes before the first character. "up:a" is
    // the one sent by release_all() once the failures are cleared.
    EXPECT_EQ(keyboard.events(), (Events{"down:b", "up:b", "down:a", "up:a", "type:z"}));
    // Counts the explicit call above only; the failed press did not fall back on release_all().
    EXPECT_EQ(keyboard.release_all_calls(), 1);
    EXPECT_EQ(keyboard.count("up:a"), 1u);
}

TEST(RecordingKeyboard, ConcurrentThreadsKeepEveryKeyBalanced) {
    RecordingKeyboard keyboard;
    const std::vector<std::string> keys = {"a", "s", "d", "f", "g", "h"};
    // A multiple of 3, so that exactly a third of the rounds, 100 per thread, are chords. The ctrl
    // total at the end relies on this.
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (const std::string& key : keys) {
        threads.emplace_back([&keyboard, key] {
            for (int i = 0; i < kRounds; ++i) {
                if (i % 3 == 0) {
                    // The six threads share ctrl, while each has its own letter. That lets the
                    // letters be checked strictly and leaves ctrl as the contested key.
                    keyboard.chord({"ctrl", key});
                } else {
                    keyboard.press(key);
                }
                if (i % 50 == 0)
                    keyboard.type_text("x", 0);
            }
        });
    }
    for (auto& t : threads)
        t.join();

    // Every key goes down and up alternately and the same number of times. ctrl, shared by the
    // threads, goes down for every chord but comes up only when no thread holds it any more, and
    // its last event is its release.
    std::map<std::string, int> balance;
    std::map<std::string, int> downs;
    std::string last_ctrl_event;
    for (const std::string& event : keyboard.events()) {
        if (event.starts_with("type:"))
            continue;
        const bool down = event.starts_with("down:");
        // Takes what follows the first colon, so "down:ctrl" gives "ctrl".
        const std::string key = event.substr(event.find(':') + 1);
        balance[key] += down ? 1 : -1;
        if (down)
            ++downs[key];
        if (key == "ctrl") {
            // ctrl is left out of the 0 to 1 check because its downs outnumber its ups: two
            // overlapping chords record down, down, up, which leaves a balance of 1 after the
            // release.
            last_ctrl_event = event;
        } else {
            // Checked after each event rather than at the end, so an up before its down, or two
            // downs in a row, fails even if the totals agree. The threads are already joined, so a
            // fatal assertion can return from here.
            ASSERT_GE(balance[key], 0) << key;
            ASSERT_LE(balance[key], 1) << key;
        }
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(downs[key], kRounds) << key;
        EXPECT_EQ(balance[key], 0) << key;
    }
    // Six threads with 300 / 3 = 100 chords each give 600 downs.
    EXPECT_EQ(downs["ctrl"], static_cast<int>(keys.size()) * (kRounds / 3));
    EXPECT_EQ(last_ctrl_event, "up:ctrl");
    EXPECT_TRUE(keyboard.keys_down().empty());
}

TEST(RecordingKeyboard, WaitForEvents) {
    RecordingKeyboard keyboard;
    std::thread presser([&] { keyboard.chord({"alt", "tab"}); });
    // Two downs and two ups make the four events. The ten seconds are only an upper limit for a
    // slow machine.
    EXPECT_TRUE(keyboard.wait_for_events(4, std::chrono::seconds(10)));
    presser.join();
    // The chord is finished and no fifth event can come, so this call has to run out its 20 ms and
    // report false.
    EXPECT_FALSE(keyboard.wait_for_events(5, std::chrono::milliseconds(20)));
}

}  // namespace
