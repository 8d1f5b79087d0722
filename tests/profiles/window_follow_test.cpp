// Profiles that follow the window in front, on windows described by hand: which rule applies,
// what its profile's activation changes (the active profile, the label, the log, settings.json)
// and what it leaves alone; and the follower that takes the watcher's windows to the UI thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/state.h"
#include "platform/focused_window.h"
#include "profiles/activation.h"
#include "profiles/window_follow.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::FocusedWindow;
using profiles::FollowOutcome;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::pump_until;
using testing_support::read_file;
using testing_support::TempDir;

// Qt keeps references to argc and argv for as long as the application object lives, hence the
// statics. The object is created on the first call and is not deleted; the thread of that call
// becomes Qt's main thread, which the follower test compares against.
QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "window_follow_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Every window gets the same id and pid, so tests can tell windows apart only by their texts and
// the own flag.
FocusedWindow window(const std::string& program, const std::string& class_name,
                     const std::string& class_group, const std::string& title, bool own = false) {
    FocusedWindow w;
    w.id = 0x1c00007;
    w.program = program;
    w.class_name = class_name;
    w.class_group = class_group;
    w.title = title;
    w.pid = 4242;
    w.own_process = own;
    return w;
}

// A key recorder window of a program copied to the name "pilotgame".
const FocusedWindow kPilot = window("pilotgame", "key_recorder", "KeyRecorder", "key recorder");
// Only the class name sets this window apart; program, class group and title are the recorder's
// usual ones.
const FocusedWindow kFreighter =
    window("key_recorder", "freighterclass", "KeyRecorder", "key recorder");
// Told apart by its title alone. Its program and class are spelled with an underscore, so the rule
// text "key recorder", with a space, does not match them.
const FocusedWindow kMiner =
    window("key_recorder", "key_recorder", "KeyRecorder", "Mining Station \xE2\x80\x94 Sector 7");
const FocusedWindow kOther = window("xterm", "xterm", "XTerm", "me@host: ~");

// Order matters: the last rule also matches the titles of kPilot and kFreighter, so it has to
// follow the specific ones. Put first, it would pick Space Trader for both.
const std::vector<core::WindowProfileRule> kRules = {{"PilotGame", "Pilot"},
                                                     {"FREIGHTERCLASS", "Freighter"},
                                                     {"mining station", "Miner"},
                                                     {"key recorder", "Space Trader"}};

// The code under test works on process-wide state in core and profiles, so each test starts from a
// reset and leaves one behind. Space Trader is active at the start, with jump as its only keyword.
class WindowFollow : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_app();
        core::reset_state();
        core::reset_options();
        // Paths point into the temporary folder before any profile is activated, so settings.json
        // is looked for and saved there.
        core::set_paths(core::make_paths(dir.path()));
        std::filesystem::create_directories(dir / "config");
        core::ProfileSet profiles;
        profiles.set("Space Trader", core::KeywordMap{{"jump", "a"}});
        profiles.set("Pilot", core::KeywordMap{{"fire", "f"}, {"boost", "b"}});
        profiles.set("Freighter", core::KeywordMap{{"map", "m"}});
        profiles.set("Miner", core::KeywordMap{{"scan", "s"}});
        core::MACROS_DATA.store(profiles);
        profiles::activate_profile("Space Trader");
        // The callback captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        profiles::set_profile_label_view([this](const std::string& text) { label = text; });
        core::main_window_exists = true;
        // Clearing the label and starting the log come last, so that a test sees only what its own
        // calls cause.
        label.clear();
        log.emplace();
    }
    // Capture ends first, so the resets are not recorded. Events still queued are processed at the
    // end, or they would run during the next test.
    void TearDown() override {
        log.reset();
        profiles::set_profile_label_view(nullptr);
        core::reset_options();
        core::reset_state();
        QCoreApplication::processEvents();
    }

    // The log is cleared afterwards, so lines caused by changing the options do not count towards
    // a test's expected lines.
    void use_rules(const std::vector<core::WindowProfileRule>& rules) {
        core::change_options([&](core::Options& o) { o.window_profiles = rules; });
        log->clear();
    }

    // Reads the profile name from settings.json by plain text search, not by parsing JSON, so it
    // depends on the exact spacing after the colon and ends at the next quote. For
    // "active_profile": "Pilot" it skips the 19 characters up to and including the opening quote
    // and returns Pilot. A missing file and a missing key both give nullopt.
    std::optional<std::string> saved_profile() const {
        const auto file = dir / "config" / "settings.json";
        if (!std::filesystem::exists(file))
            return std::nullopt;
        const std::string text = read_file(file);
        const std::string key = "\"active_profile\": \"";
        const auto at = text.find(key);
        if (at == std::string::npos)
            return std::nullopt;
        const auto from = at + key.size();
        return text.substr(from, text.find('"', from) - from);
    }

    TempDir dir;
    // Optional so that capture can start at the end of SetUp and stop at the start of TearDown,
    // instead of covering the fixture's whole life.
    std::optional<testing_support::LogCapture> log;
    std::string label;
};

struct FollowCase {
    const char* name;
    std::vector<core::WindowProfileRule> rules;
    FocusedWindow window;
    FollowOutcome outcome;
    std::string active;  // the active profile afterwards
    // The complete log of the call, in order; an empty list requires silence.
    std::vector<std::string> lines;
};

void PrintTo(const FollowCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from WindowFollow.
class FollowTable : public WindowFollow, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(FollowTable, TheFirstMatchingRulesProfileBecomesActiveAsIfChosen) {
    const FollowCase& c = GetParam();
    use_rules(c.rules);

    EXPECT_EQ(profiles::follow_front_window(c.window), c.outcome);

    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), c.active);
    EXPECT_EQ(log->lines(), c.lines);
    // A switch has to reach every place that holds the active profile: the label, the file on
    // disk, the keyword map and the grammar. The last two are compared with the profile's stored
    // entries, so updating the name alone would not pass.
    if (c.outcome == FollowOutcome::switched) {
        EXPECT_EQ(label, "Active Profile: " + c.active);
        EXPECT_EQ(saved_profile(), c.active);
        EXPECT_EQ(core::KEYWORD_MAP.load()->keys(),
                  core::MACROS_DATA.load()->get(c.active)->keys());
        EXPECT_EQ(core::GRAMMAR_STRING.get(),
                  profiles::grammar_string(*core::MACROS_DATA.load()->get(c.active)));
    } else {
        // Nothing changed: no label, no save.
        EXPECT_EQ(label, "");
        // Holds only if neither SetUp nor use_rules has saved an active profile, so a value here
        // would come from the call under test.
        EXPECT_EQ(saved_profile(), std::nullopt);
        EXPECT_EQ(core::KEYWORD_MAP.load()->keys(), std::vector<std::string>{"jump"});
    }
}

// The rule says Pilots while the stored profile is called Pilot: part of a rule's text is enough
// to match a window, but the profile name has to match in full.
const std::string kMissing =
    "Warning: The window rule 'pilot' names the profile 'Pilots', which profiles.ini does not "
    "have; the active profile stays 'Space Trader'.";

// In TheFirstRuleThatMatchesWins, kMiner's title contains both "sector" and "mining", and list
// order gives Freighter. In AMissingProfileIsNotPassedOver, "pilot" already matches the program
// pilotgame, so the second rule, whose profile exists, is not used. The number in the log line is
// the profile's keyword count: 2 for Pilot with fire and boost.
INSTANTIATE_TEST_SUITE_P(
    Cases, FollowTable,
    ::testing::Values(
        FollowCase{"ByProgram",
                   kRules,
                   kPilot,
                   FollowOutcome::switched,
                   "Pilot",
                   {"Window in front: 'key recorder' (program pilotgame, class "
                    "key_recorder/KeyRecorder) matches the window rule 'PilotGame'",
                    "Profile updated to: Pilot (2 commands)"}},
        FollowCase{"ByClass",
                   kRules,
                   kFreighter,
                   FollowOutcome::switched,
                   "Freighter",
                   {"Window in front: 'key recorder' (program key_recorder, class "
                    "freighterclass/KeyRecorder) matches the window rule 'FREIGHTERCLASS'",
                    "Profile updated to: Freighter (1 commands)"}},
        FollowCase{"ByTitle",
                   kRules,
                   kMiner,
                   FollowOutcome::switched,
                   "Miner",
                   {"Window in front: 'Mining Station \xE2\x80\x94 Sector 7' (program "
                    "key_recorder, class key_recorder/KeyRecorder) matches the window rule "
                    "'mining station'",
                    "Profile updated to: Miner (1 commands)"}},
        // A window that two rules match takes the first of them.
        FollowCase{"TheFirstRuleThatMatchesWins",
                   {{"sector", "Freighter"}, {"mining", "Miner"}},
                   kMiner,
                   FollowOutcome::switched,
                   "Freighter",
                   {"Window in front: 'Mining Station \xE2\x80\x94 Sector 7' (program "
                    "key_recorder, class key_recorder/KeyRecorder) matches the window rule "
                    "'sector'",
                    "Profile updated to: Freighter (1 commands)"}},
        FollowCase{"NoRuleMatchesKeepsTheProfile",
                   kRules,
                   kOther,
                   FollowOutcome::no_rule,
                   "Space Trader",
                   {}},
        FollowCase{"NoRulesAtAll", {}, kPilot, FollowOutcome::no_rule, "Space Trader", {}},
        FollowCase{"TheProgramsOwnWindowsNeverSwitch",
                   {{"brenvale", "Pilot"}},
                   window("brenvale", "brenvale", "Brenvale", "Brenvale", true),
                   FollowOutcome::own_window,
                   "Space Trader",
                   {}},
        FollowCase{"TheRuleOfTheActiveProfileChangesNothing",
                   kRules,
                   window("key_recorder", "key_recorder", "KeyRecorder", "key recorder"),
                   FollowOutcome::already_active,
                   "Space Trader",
                   {}},
        FollowCase{"AMissingProfileDoesNothing",
                   {{"pilot", "Pilots"}},
                   kPilot,
                   FollowOutcome::missing_profile,
                   "Space Trader",
                   {kMissing}},
        // The first rule that matches decides, also when its profile is missing.
        FollowCase{"AMissingProfileIsNotPassedOver",
                   {{"pilot", "Pilots"}, {"pilotgame", "Pilot"}},
                   kPilot,
                   FollowOutcome::missing_profile,
                   "Space Trader",
                   {kMissing}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowFollow, AMissingProfileIsToldOnceUntilTheProfilesAreReadAgain) {
    use_rules({{"pilot", "Pilots"}});
    profiles::follow_front_window(kPilot);
    // Another window comes between the two visits, so coming back to the window is not enough to
    // repeat the warning.
    profiles::follow_front_window(kOther);
    profiles::follow_front_window(kPilot);
    EXPECT_THAT(log->lines(), ElementsAre(kMissing));

    // A reload publishes the profiles anew: still missing, told again.
    core::MACROS_DATA.store(core::ProfileSet(*core::MACROS_DATA.load()));
    // The stored copy has the same content, so it is the act of publishing, not a change in the
    // profiles, that lets the warning appear again.
    profiles::follow_front_window(kPilot);
    EXPECT_THAT(log->lines(), ElementsAre(kMissing, kMissing));
}

// While listening, a window rule's switch swaps the recognizer: no stop, no restart. The profile
// dialog's choice restarts the listener.
TEST_F(WindowFollow, ASwitchWhileListeningDoesNotRestartTheListener) {
    use_rules(kRules);
    // Only the flag is set; it is enough for the code under test to treat the listener as running.
    core::is_listening = true;
    ASSERT_EQ(profiles::follow_front_window(kPilot), FollowOutcome::switched);
    // The condition is never true, so this just runs the event loop for 50 ms, giving a stop that
    // was queued for later the chance to show up in the log.
    pump_until([] { return false; }, 50ms);
    EXPECT_TRUE(core::is_listening);
    EXPECT_EQ(log->count("Stop signal sent"), 0) << log->text();

    // The counterpart with ListenerUpdate::restart: it does log the stop and clear the flag, which
    // shows that the checks above would have noticed one.
    ASSERT_TRUE(profiles::change_active_profile("Miner", *core::MACROS_DATA.load()->get("Miner"),
                                                profiles::ListenerUpdate::restart));
    ASSERT_TRUE(pump_until([&] { return log->count("Stop signal sent") == 1; }));
    EXPECT_FALSE(core::is_listening);
}

// Windows are reported on one thread and handled on another. The main thread blocks in join before
// it runs any events, so window_to_front has to queue its work and return; waiting there for the
// UI thread would deadlock.
TEST_F(WindowFollow, TheFollowerBringsEachWindowToTheUiThreadAndToTheOneWaiting) {
    use_rules(kRules);
    const profiles::FrontWindowFollower follower;
    // A vector rather than a single value, so that a second delivery would show up as a wrong
    // size.
    std::vector<core::FrontWindow> taken;
    follower.deliver_next([&](const core::FrontWindow& w) {
        EXPECT_TRUE(QCoreApplication::instance()->thread() == QThread::currentThread());
        taken.push_back(w);
    });
    // The watcher's thread reports the program's own window, then a game's, then another.
    std::thread watcher([&] {
        follower.window_to_front(window("brenvale", "brenvale", "Brenvale", "Brenvale", true));
        follower.window_to_front(kPilot);
        follower.window_to_front(kOther);
    });
    watcher.join();
    ASSERT_TRUE(pump_until([&] { return core::ACTIVE_PROFILE_NAME.get() == "Pilot"; }));
    // Lets the event for kOther run as well. It matches no rule and the single delivery is already
    // used up, so it must change nothing.
    pump_until([] { return false; }, 50ms);

    // Handed over once: the first window of another program.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].program, "pilotgame");
    EXPECT_EQ(taken[0].window_class, "KeyRecorder");
    EXPECT_EQ(taken[0].title, "key recorder");
    // Of the three windows only kPilot may switch: the first is the program's own, the last has no
    // rule.
    EXPECT_EQ(log->count_prefix("Profile updated to: "), 1) << log->text();
}

// kPilot has a matching rule, so the unchanged profile and empty log come from main_window_exists
// being false. Delivery to a waiting callback does not depend on that flag.
TEST_F(WindowFollow, BeforeTheMainWindowExistsWindowsAreHandedOnButNotFollowed) {
    use_rules(kRules);
    core::main_window_exists = false;
    const profiles::FrontWindowFollower follower;
    std::optional<core::FrontWindow> taken;
    follower.deliver_next([&](const core::FrontWindow& w) { taken = w; });
    follower.window_to_front(kPilot);
    ASSERT_TRUE(pump_until([&] { return taken.has_value(); }));

    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Space Trader");
    EXPECT_THAT(log->lines(), IsEmpty());
}

// class_group is preferred, so kFreighter gives KeyRecorder and not freighterclass; with an empty
// group, class_name is used. This needs no fixture because front_window is given everything in its
// argument.
TEST(FrontWindow, TakesTheClassPartOfWmClassElseTheClassName) {
    EXPECT_EQ(profiles::front_window(kFreighter).window_class, "KeyRecorder");
    // Windows tells one class name.
    const core::FrontWindow game =
        profiles::front_window(window("spacetrader.exe", "SpaceTraderWnd", "", "Space Trader"));
    EXPECT_EQ(game.program, "spacetrader.exe");
    EXPECT_EQ(game.window_class, "SpaceTraderWnd");
    EXPECT_EQ(game.title, "Space Trader");
}

}  // namespace
