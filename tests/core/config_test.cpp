// The owner of settings and options: a change sets the value, saves the file that holds it and
// tells the subscribers, exactly when the value changed, on the UI thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/state.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::Setting;
using testing::ElementsAre;
using testing_support::read_file;

QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "core_options_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class Owner : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_app();
        core::reset_state();
        core::set_paths(core::make_paths(dir_.path()));
        fs::create_directories(settings_file().parent_path());
        log_.emplace();
        all_ = core::subscribe_all([this](Setting s) { told_.push_back(s); });
    }
    void TearDown() override {
        all_ = {};
        log_.reset();
        core::reset_state();
    }

    static fs::path settings_file() { return core::paths().SETTINGS_FILE_PATH; }
    static fs::path options_file() { return core::paths().OPTIONS_FILE_PATH; }
    // Forgets what was told and removes both files, so the next save shows.
    void forget() {
        told_.clear();
        fs::remove(settings_file());
        fs::remove(options_file());
    }

    testing_support::TempDir dir_;
    std::optional<testing_support::LogCapture> log_;
    std::vector<Setting> told_;
    core::Subscription all_;
};

struct ChangeCase {
    const char* name;
    Setting setting;
    std::function<bool()> change;  // from the values of reset_state
    std::function<bool()> again;   // the same value once more
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnerChangeTest : public Owner, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OwnerChangeTest, ANewValueIsSetSavedAndToldOnceTheSameValueNothing) {
    const ChangeCase& c = GetParam();
    const bool options = core::in_options_file(c.setting);
    forget();
    ASSERT_TRUE(c.change());
    EXPECT_THAT(told_, ElementsAre(c.setting));
    // The file that holds it, and only that one, was written, with the new value.
    ASSERT_EQ(fs::exists(options_file()), options);
    ASSERT_EQ(fs::exists(settings_file()), !options);
    const std::string text = read_file(options ? options_file() : settings_file());
    EXPECT_THAT(text, testing::HasSubstr(std::string("\"") + core::setting_name(c.setting) + "\""));
    EXPECT_TRUE(log_->lines().empty()) << log_->text();

    forget();
    EXPECT_FALSE(c.again());
    EXPECT_TRUE(told_.empty());
    EXPECT_FALSE(fs::exists(options_file()));
    EXPECT_FALSE(fs::exists(settings_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerChangeTest,
    ::testing::Values(ChangeCase{"MicIndex", Setting::mic_index,
                                 [] { return core::set_mic_index(0); },
                                 [] { return core::set_mic_index(0); }},
                      ChangeCase{"MicIndexNone", Setting::mic_index,
                                 [] {
                                     core::MIC_INDEX = 2;
                                     return core::set_mic_index(std::nullopt);
                                 },
                                 [] { return core::set_mic_index(std::nullopt); }},
                      ChangeCase{"BufferSize", Setting::buffer_size,
                                 [] { return core::set_frames_per_buffer(2048); },
                                 [] { return core::set_frames_per_buffer(2048); }},
                      ChangeCase{"DebounceTime", Setting::debounce_time,
                                 [] { return core::set_debounce_time(1.1); },
                                 [] { return core::set_debounce_time(1.1); }},
                      ChangeCase{"TermsVersion", Setting::tos_accepted_version,
                                 [] { return core::set_tos_accepted_version("1.0.4"); },
                                 [] { return core::set_tos_accepted_version("1.0.4"); }},
                      ChangeCase{"UpdatePostponed", Setting::update_postponed,
                                 [] { return core::set_update_postponed(1718000000); },
                                 [] { return core::set_update_postponed(1718000000); }},
                      ChangeCase{"IgnoreOtherSpeech", Setting::ignore_other_speech,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.ignore_other_speech = false;
                                             }).empty();
                                 },
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.ignore_other_speech = false;
                                             }).empty();
                                 }},
                      ChangeCase{"PushToTalk", Setting::push_to_talk,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.push_to_talk = core::PushToTalk::toggle;
                                             }).empty();
                                 },
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.push_to_talk = core::PushToTalk::toggle;
                                             }).empty();
                                 }},
                      ChangeCase{"PushToTalkKey", Setting::push_to_talk_key,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.push_to_talk_key = "mouse4";
                                             }).empty();
                                 },
                                 // Fitted to the file's form before the comparison: the same key.
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.push_to_talk_key = "MOUSE4";
                                             }).empty();
                                 }},
                      ChangeCase{"ReleaseDelay", Setting::push_to_talk_release_delay,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.push_to_talk_release_delay = 1;
                                             }).empty();
                                 },
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.push_to_talk_release_delay = 1;
                                             }).empty();
                                 }},
                      ChangeCase{"WindowProfiles", Setting::window_profiles,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.window_profiles = {{"xterm", "Shell"}};
                                             }).empty();
                                 },
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.window_profiles = {{"xterm", "Shell"}};
                                             }).empty();
                                 }},
                      ChangeCase{"KeyPressTime", Setting::key_press_time,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.key_press_time = 0.2;
                                             }).empty();
                                 },
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.key_press_time = 0.2;
                                             }).empty();
                                 }},
                      ChangeCase{"StartListeningAtLaunch", Setting::start_listening_at_launch,
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.start_listening_at_launch = true;
                                             }).empty();
                                 },
                                 [] {
                                     return !core::change_options([](core::Options& o) {
                                                 o.start_listening_at_launch = true;
                                             }).empty();
                                 }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Owner, SeveralOptionsChangedAtOnceAreToldInTheOrderOfTheFileAfterOneSave) {
    std::vector<std::string> files_seen;
    core::Subscription reader = core::subscribe_all([&](Setting) {
        // Told after the save: the file holds every new value by then.
        files_seen.push_back(read_file(options_file()));
    });
    core::Options wanted;
    wanted.start_listening_at_launch = true;
    wanted.push_to_talk = core::PushToTalk::hold;
    wanted.key_press_time = 0.1;
    const std::vector<Setting> changed = core::set_options(wanted);
    const std::vector<Setting> in_order = {Setting::push_to_talk, Setting::key_press_time,
                                           Setting::start_listening_at_launch};
    EXPECT_EQ(changed, in_order);
    EXPECT_EQ(told_, in_order);
    ASSERT_EQ(files_seen.size(), 3u);
    for (const std::string& text : files_seen)
        EXPECT_EQ(text, core::options_file_text(wanted));
    EXPECT_EQ(*core::options(), wanted);
}

TEST_F(Owner, AMemberSubscriberHearsOnlyItsMember) {
    int key_changes = 0;
    core::Subscription key = core::subscribe(Setting::push_to_talk_key, [&] { ++key_changes; });
    core::set_frames_per_buffer(1024);
    core::change_options([](core::Options& o) { o.push_to_talk = core::PushToTalk::hold; });
    EXPECT_EQ(key_changes, 0);
    core::change_options([](core::Options& o) { o.push_to_talk_key = "f13"; });
    EXPECT_EQ(key_changes, 1);
    core::change_options([](core::Options& o) { o.push_to_talk_key = "f14"; });
    EXPECT_EQ(key_changes, 2);
}

TEST_F(Owner, AnEndedSubscriptionHearsNothingAlsoWhenEndedDuringANotification) {
    int late_calls = 0;
    std::optional<core::Subscription> late;
    // Subscribed first, it ends the later one while the owner tells them in turn.
    core::Subscription first = core::subscribe_all([&](Setting) { late.reset(); });
    late.emplace(core::subscribe_all([&](Setting) { ++late_calls; }));
    core::set_frames_per_buffer(1024);
    EXPECT_EQ(late_calls, 0);

    int moved_calls = 0;
    core::Subscription original = core::subscribe_all([&](Setting) { ++moved_calls; });
    core::Subscription moved = std::move(original);
    core::set_frames_per_buffer(2048);
    EXPECT_EQ(moved_calls, 1);
    moved = {};
    core::set_frames_per_buffer(1024);
    EXPECT_EQ(moved_calls, 1);
}

TEST_F(Owner, TheActiveProfileIsSavedAndToldWhenActivationCommitsIt) {
    core::ACTIVE_PROFILE_NAME.store("Racing");
    forget();
    core::commit_active_profile_change();
    EXPECT_THAT(told_, ElementsAre(Setting::active_profile));
    EXPECT_THAT(read_file(settings_file()), testing::HasSubstr("\"active_profile\": \"Racing\""));
    EXPECT_FALSE(fs::exists(options_file()));
}

TEST_F(Owner, AChangeFromAnotherThreadIsToldOnTheUiThread) {
    std::vector<Qt::HANDLE> threads;
    core::Subscription where =
        core::subscribe_all([&](Setting) { threads.push_back(QThread::currentThreadId()); });
    std::thread([] {
        core::change_options([](core::Options& o) { o.key_press_time = 0.25; });
    }).join();
    // The new value is in force at once; the subscribers hear of it from the event loop.
    EXPECT_EQ(core::options()->key_press_time, 0.25);
    EXPECT_TRUE(threads.empty());
    ASSERT_TRUE(testing_support::pump_until([&] { return !threads.empty(); }));
    EXPECT_THAT(threads, ElementsAre(QThread::currentThreadId()));
    EXPECT_THAT(told_, ElementsAre(Setting::key_press_time));
}

TEST_F(Owner, ASubscriberThatThrowsIsReportedAndTheOthersAreStillTold) {
    core::Subscription thrower =
        core::subscribe_all([](Setting) { throw std::runtime_error("no device"); });
    int later = 0;
    core::Subscription after = core::subscribe_all([&](Setting) { ++later; });
    core::set_frames_per_buffer(1024);
    EXPECT_EQ(later, 1);
    EXPECT_THAT(log_->lines(),
                ElementsAre("ERROR: Applying the change of buffer_size failed: no device"));
}

TEST(SettingNames, EveryOptionIsNamedAsItsFileNamesIt) {
    std::vector<std::string> names;
    for (Setting s : core::option_settings()) {
        EXPECT_TRUE(core::in_options_file(s));
        names.push_back(core::setting_name(s));
    }
    EXPECT_THAT(names, ElementsAre("ignore_other_speech", "push_to_talk", "push_to_talk_key",
                                   "push_to_talk_release_delay", "window_profiles",
                                   "key_press_time", "start_listening_at_launch"));
    EXPECT_FALSE(core::in_options_file(Setting::update_postponed));
    // Every option is a member of the file, and the file has no other member.
    const std::string text = core::options_file_text({});
    for (const std::string& name : names)
        EXPECT_THAT(text, testing::HasSubstr("\"" + name + "\": "));
    EXPECT_EQ(std::count(text.begin(), text.end(), ':'), static_cast<long>(names.size()));
}

}  // namespace
