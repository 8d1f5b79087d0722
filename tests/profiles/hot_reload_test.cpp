// Profile activation and reloading the profiles file, with the real reader, settings file and
// event loop; the listener is stopped and restarted through its real control functions.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error_box.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/file_watcher.h"
#include "profiles/activation.h"
#include "profiles/hot_reload.h"
#include "profiles/profiles_file.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

QCoreApplication& qt_app() {
    // Qt allows one application object per process and goes on using argc and argv after
    // construction, so all of these are static and set up on the first call. The object is created
    // with new and not deleted, which keeps its destructor out of the static clean-up at exit.
    static int argc = 1;
    static char name[] = "profiles_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string> profiles;
    // The name asked for, as it would come from the saved settings; it need not be among the
    // profiles.
    std::string wanted;
    std::string chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ChooseProfile : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseProfile, PrefersTheWantedNameThenTheFirstProfile) {
    core::ProfileSet set;
    // The order of insertion matters, since the fallback is the first profile of the set. The
    // single entry is just filler; the choice goes by names.
    for (const auto& name : GetParam().profiles)
        set.set(name, core::KeywordMap{{"k", "a"}});
    EXPECT_EQ(profiles::choose_profile(set, GetParam().wanted), GetParam().chosen);
}

// "NO PROFILE" plays two parts: asked for, it is a name that no profile has, so the first one is
// taken; returned, it means that the set is empty. In CaseMatters 'racing' comes first, so a
// comparison that ignored letter case would return the wrong one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseProfile,
    ::testing::Values(ChoiceCase{"WantedPresent", {"Racing", "Editor"}, "Editor", "Editor"},
                      ChoiceCase{"WantedAbsent", {"Racing", "Editor"}, "Gone", "Racing"},
                      ChoiceCase{"NoProfileWanted", {"Racing"}, "NO PROFILE", "Racing"},
                      ChoiceCase{"EmptySet", {}, "Racing", "NO PROFILE"},
                      ChoiceCase{"CaseMatters", {"racing", "Racing"}, "Racing", "Racing"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GrammarString, IsAnAsciiJsonArrayInProfileOrder) {
    EXPECT_EQ(profiles::grammar_string({}), "[]");
    EXPECT_EQ(profiles::grammar_string({{"jump", "space"}}), "[\"jump\"]");
    EXPECT_EQ(profiles::grammar_string({{"jump", "space"}, {"go left", "a"}, {"look back", "c"}}),
              "[\"jump\", \"go left\", \"look back\"]");
    // Non-ASCII keywords use \u escapes (a surrogate pair beyond U+FFFF); quotes are escaped.
    EXPECT_EQ(profiles::grammar_string(
                  {{"s\xC3\xA4ge", "x"}, {"\xF0\x9F\x98\x80", "y"}, {"say \"hi\"", "z"}}),
              "[\"s\\u00e4ge\", \"\\ud83d\\ude00\", \"say \\\"hi\\\"\"]");
}

class HotReload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application object must exist before a test delivers events or waits for the
        // listener's delayed restart.
        qt_app();
        core::reset_state();
        core::set_paths(core::make_paths(dir.path()));
        capture.emplace();
        // The hook stores the boxes' contents for the tests to compare. It captures this, so it
        // must be taken out before the fixture is destroyed, which TearDown does.
        core::set_error_box_details_hook(
            [this](const std::string& title, const std::string& text, const std::string& why) {
                boxes.push_back(title + ": " + text);
                box_details.push_back(why);
            });
        // Reloads after a file change wait for the main window, so most tests start as if it were
        // already there.
        core::main_window_exists = true;
    }
    void TearDown() override {
        capture.reset();
        core::set_error_box_details_hook(nullptr);
        core::reset_state();
        // Delivers what the test left in the event queue, so that a late reload does not run in
        // the middle of the next test.
        QCoreApplication::processEvents();
    }

    // Loads a file as start-up does and activates the wanted profile.
    void start_with(const std::string& text, const std::string& wanted) {
        // Goes through the real reader and the real choice of profile. The log is cleared at the
        // end, so what a test sees there begins with its own reload; the list of boxes is not
        // cleared.
        write_file(profiles_file(), text);
        core::MACROS_DATA.store(profiles::profile_macros());
        profiles::activate_profile(profiles::choose_profile(*core::MACROS_DATA.load(), wanted));
        clear();
    }
    std::filesystem::path profiles_file() const { return dir / "config" / "profiles.ini"; }
    std::vector<std::string> log() { return capture->lines(); }
    void clear() { capture->clear(); }
    bool logged(const std::string& line) { return capture->count_line(line) > 0; }

    TempDir dir;
    // Optional, so that TearDown can end the capture early and a test can replace it with one that
    // reacts to lines as they are logged.
    std::optional<testing_support::LogCapture> capture;
    // Filled together with box_details: entries at the same index belong to the same box.
    std::vector<std::string> boxes;
    std::vector<std::string> box_details;
};

TEST_F(HotReload, KeepsTheActiveProfileAndSavesTheSettings) {
    start_with("[Racing]\njump = space\n[Editor]\nsave it = ctrl+s\n", "Editor");
    write_file(profiles_file(),
               "[Racing]\njump = space\n[Editor]\nsave it = ctrl+s\nundo = ctrl+z\n");

    // Called directly, so the reload is done when it returns and no events need to be delivered
    // before the checks.
    profiles::reload_macros_and_restart_if_listening();

    EXPECT_EQ(log(), std::vector<std::string>{
                         "Configuration reloaded. Active Profile: Editor (2 commands)"});
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Editor");
    // The new keyword must follow the old one as in the file, because this order is also that of
    // the grammar string.
    EXPECT_EQ(core::KEYWORD_MAP.load()->keys(), (std::vector<std::string>{"save it", "undo"}));
    EXPECT_EQ(core::GRAMMAR_STRING.get(), "[\"save it\", \"undo\"]");
    EXPECT_NE(read_file(dir / "config" / "settings.json").find("\"active_profile\": \"Editor\""),
              std::string::npos);
    EXPECT_TRUE(boxes.empty());
}

// A renamed section looks like a removed one: 'Editor' is gone and 'Writer' is not recognised as
// its successor, so the choice falls back to 'Racing', the first profile.
TEST_F(HotReload, RenamedActiveSectionActivatesTheFirstProfileAndSavesIt) {
    start_with("[Racing]\njump = space\n[Editor]\nsave it = ctrl+s\n", "Editor");
    write_file(profiles_file(), "[Racing]\njump = space\n[Writer]\nsave it = ctrl+s\n");

    profiles::reload_macros_and_restart_if_listening();

    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Racing");
    EXPECT_TRUE(logged("Configuration reloaded. Active Profile: Racing (1 commands)"));
    EXPECT_NE(read_file(dir / "config" / "settings.json").find("\"active_profile\": \"Racing\""),
              std::string::npos);
}

struct BadFileCase {
    const char* name;
    const char* text;
    bool reader_line;     // the reader logs its own FATAL ERROR line first
    const char* details;  // the box's informative text ("{file}" stands for the file's path)
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

// HotReload is already a gtest test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base class.
class HotReloadBadFile : public HotReload, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(HotReloadBadFile, LeavesTheOldProfilesActiveAndShowsTheBox) {
    start_with("[Racing]\njump = space\n", "Racing");
    write_file(profiles_file(), GetParam().text);

    profiles::reload_macros_and_restart_if_listening();

    auto all = log();
    // Must be an ASSERT: the lines below read the first and last entries, which do not exist in an
    // empty log.
    ASSERT_EQ(all.size(), GetParam().reader_line ? 2u : 1u) << ::testing::PrintToString(all);
    if (GetParam().reader_line) {
        EXPECT_EQ(all[0].rfind("FATAL ERROR: Could not read profiles.ini: line ", 0), 0u);
    }
    EXPECT_EQ(all.back(), "ERROR: Reload failed. profiles.ini is likely empty or corrupt.");
    EXPECT_EQ(boxes, std::vector<std::string>{
                         "Reload Error: Could not reload profiles.ini. Check the file syntax."});
    // Below the box's text: the reason, where it is and how to set it right.
    std::string details = GetParam().details;
    // The path is known at run time only, so the table holds a marker; 6 is the length of
    // "{file}".
    if (auto at = details.find("{file}"); at != std::string::npos)
        details.replace(at, 6, profiles_file().string());
    EXPECT_EQ(box_details, std::vector<std::string>{details});
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Racing");
    EXPECT_EQ(core::KEYWORD_MAP.load()->keys(), std::vector<std::string>{"jump"});
    // A failed reload must not save anything. It also shows that start_with writes no settings, so
    // the file found in the other tests comes from their reload.
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "settings.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotReloadBadFile,
    ::testing::Values(
        BadFileCase{"Malformed", "[Racing]\njump = space\njump = w\n", true,
                    "line 3: entry \"jump\" appears twice in section [Racing] (first at line 2); "
                    "remove or rename one of them"},
        BadFileCase{"NoSection", "# nothing here\n", false,
                    "{file} holds no profile. Add a section header such as [My Profile] and below "
                    "it lines such as jump = space."},
        BadFileCase{"Emptied", "", false,
                    "{file} holds no profile. Add a section header such as [My Profile] and below "
                    "it lines such as jump = space."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HotReload, WhileListeningTheListenerIsStoppedAndStartedAgain750msLater) {
    start_with("[Racing]\njump = space\n", "Racing");
    write_file(profiles_file(), "[Racing]\njump = space\nfire = f\n");
    // Only the flag is set; no listener runs. That is enough for the reload to go through the stop
    // and the delayed start.
    core::is_listening = true;

    // Taken before the reload, so the measured time can come out longer than the delay but not
    // shorter.
    auto reloaded_at = std::chrono::steady_clock::now();
    profiles::reload_macros_and_restart_if_listening();
    // No speech model is loaded here, so the restart's start is refused with its message.
    ASSERT_TRUE(pump_until([&] { return logged("ERROR: Vosk Model not loaded. Cannot start."); }));
    auto restarted_after = std::chrono::steady_clock::now() - reloaded_at;

    const std::string rule(45, '-');
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Configuration reloaded. Active Profile: Racing (2 commands)",
                         "Restarting listener to apply new macros...", rule,
                         "🛑 Stop signal sent. Resources closing...", rule,
                         "ERROR: Vosk Model not loaded. Cannot start."}));
    // The bound lies 10 ms below the 750 ms delay to leave the timer some tolerance.
    EXPECT_GE(restarted_after, 740ms);
    // The stop cleared the flag and the refused start must not set it again.
    EXPECT_FALSE(core::is_listening);
}

TEST_F(HotReload, ChangeHandlerReactsToTheProfilesFileOnly) {
    start_with("[Racing]\njump = space\n", "Racing");
    write_file(profiles_file(), "[Racing]\njump = space\nfire = f\n");
    profiles::ProfileChangeHandler handler(profiles_file());

    handler.on_modified({dir / "config" / "settings.json", false});
    handler.on_modified({dir / "config", true});
    handler.on_modified({dir / "config" / "Profiles.ini", false});  // letter case counts
    // Gives a reload queued by mistake the chance to run and show up in the log.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log().empty());

    // The same file by a roundabout path: it must be recognised although the text of the path
    // differs.
    handler.on_modified({dir / "config" / ".." / "config" / "profiles.ini", false});
    ASSERT_TRUE(pump_until(
        [&] { return logged("Configuration reloaded. Active Profile: Racing (2 commands)"); }));
    EXPECT_EQ(log().front(), "\n🔔 File change detected: profiles.ini. Reloading configuration...");
}

TEST_F(HotReload, AChangeBeforeTheMainWindowExistsIsReloadedOnceItDoes) {
    start_with("[Racing]\njump = space\n", "Racing");
    core::main_window_exists = false;
    write_file(profiles_file(), "[Racing]\njump = space\nfire = f\n");
    profiles::ProfileChangeHandler handler(profiles_file());
    handler.on_modified({profiles_file(), false});
    // The change is noticed, but with no main window the reload is held back even when events are
    // delivered.
    QCoreApplication::processEvents();
    EXPECT_FALSE(logged("Configuration reloaded. Active Profile: Racing (2 commands)"));

    // The flag is set before the call, in the same order as in the test below.
    core::main_window_exists = true;
    profiles::main_window_ready();
    ASSERT_TRUE(pump_until(
        [&] { return logged("Configuration reloaded. Active Profile: Racing (2 commands)"); }));
}

TEST_F(HotReload, AChangeWhileTheMainWindowAppearsIsReloadedExactlyOnce) {
    start_with("[Racing]\njump = space\n", "Racing");
    core::main_window_exists = false;
    write_file(profiles_file(), "[Racing]\njump = space\nfire = f\n");
    // Start-up reaches the main window while the watcher is reacting to the change.
    capture.emplace([](const std::string& line) {
        // Runs inside on_modified, at the moment it logs the notice. At that point both the
        // handler, which can now see the window, and main_window_ready(), which can see a waiting
        // change, have grounds to ask for the reload; together they must do so once.
        if (line.find("File change detected") != std::string::npos) {
            core::main_window_exists = true;
            profiles::main_window_ready();
        }
    });
    profiles::ProfileChangeHandler handler(profiles_file());
    handler.on_modified({profiles_file(), false});
    const std::string reloaded = "Configuration reloaded. Active Profile: Racing (2 commands)";
    ASSERT_TRUE(pump_until([&] { return logged(reloaded); }));
    // A second reload would have been posted together with the first.
    QCoreApplication::processEvents();
    const auto all = log();
    // Counts the exact line over the whole log, so zero reloads would fail here as much as two.
    EXPECT_EQ(std::count(all.begin(), all.end(), reloaded), 1);
}

}  // namespace
