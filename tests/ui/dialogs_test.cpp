// The microphone and profile dialogs over a filled main window, with the real shared state,
// settings file, message log and listener control. The microphone dialog's devices come from a
// replaced device source, so each test decides which devices the system has.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <map>
#include <ostream>
#include <string>

#include "core/services.h"
#include "core/settings.h"
#include "core/state.h"
#include "profiles/activation.h"
#include "tests/ui/ui_test_support.h"
#include "ui/dialogs.h"
#include "ui/widgets_util.h"

namespace {

using namespace ui_testing;
using testing::HasSubstr;

QStringList offered(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

class DialogTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        if (!HasFatalFailure())
            open_window();
    }

    // The system's recording devices (name -> index, as the device list gives them) and the
    // names of all its devices by index.
    void use_microphones(core::OrderedMap<int> list, std::map<int, std::string> names) {
        core::change_services([&](core::Services& s) {
            s.list_microphones = [list] { return list; };
            s.microphone_name = [names](int index) -> std::optional<std::string> {
                auto it = names.find(index);
                if (it == names.end())
                    return std::nullopt;
                return it->second;
            };
        });
    }
    void use_two_microphones() {
        use_microphones({{"Built-in Microphone", 0}, {"USB Headset", 3}},
                        {{0, "Built-in Microphone"}, {3, "USB Headset"}, {5, "HDMI Output"}});
    }

    static QComboBox* choice_of(QDialog* dialog, const char* name) {
        auto* combo = dialog->findChild<QComboBox*>(name);
        EXPECT_NE(combo, nullptr);
        return combo;
    }
    static QPushButton* button_of(QDialog* dialog, const char* name) {
        auto* button = dialog->findChild<QPushButton*>(name);
        EXPECT_NE(button, nullptr);
        return button;
    }

    // Presses the dialog's button and waits until the dialog is gone.
    static bool apply(QDialog* dialog, const char* button_name) {
        QPointer<QDialog> alive(dialog);
        button_of(dialog, button_name)->click();
        return pump_until([&] { return alive.isNull(); });
    }
    // Closes the dialog by its window frame and waits until it is gone.
    static bool close_by_frame(QDialog* dialog) {
        QPointer<QDialog> alive(dialog);
        dialog->close();
        return pump_until([&] { return alive.isNull(); });
    }

    // Nothing happened: no change, no save, no message, no restart.
    void expect_nothing_applied(std::optional<int> mic, const std::string& profile) {
        drain_posted_tasks();
        EXPECT_EQ(core::MIC_INDEX.load(), mic);
        EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), profile);
        EXPECT_FALSE(settings_saved());
        EXPECT_TRUE(log().empty()) << log_dump();
    }
};

// --- Microphone ---------------------------------------------------------------------------------

TEST_F(DialogTest, MicrophoneDialogStartsAtTheCurrentDeviceAndOffersTheInputDevices) {
    use_two_microphones();
    core::MIC_INDEX = 3;
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select Microphone");
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_NE(dialog->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "Choose Input Device:");
    EXPECT_EQ(button_of(dialog, "microphone_apply")->text(), "Select and Continue");
    QComboBox* combo = choice_of(dialog, "microphone_choice");
    EXPECT_EQ(offered(combo), QStringList({"Built-in Microphone", "USB Headset"}));
    EXPECT_EQ(ui::shown_text(combo), "USB Headset");
}

TEST_F(DialogTest, ChoosingTheCurrentMicrophoneAppliesNothing) {
    use_two_microphones();
    core::MIC_INDEX = 3;
    start_listening();
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    choose(choice_of(dialog, "microphone_choice"), "USB Headset");
    ASSERT_TRUE(apply(dialog, "microphone_apply"));
    expect_nothing_applied(3, "Space Trader");
    EXPECT_TRUE(core::is_listening);
}

struct MicChoiceCase {
    const char* name;
    bool listening;
};

void PrintTo(const MicChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class MicrophoneChoiceTest : public DialogTest,
                             public ::testing::WithParamInterface<MicChoiceCase> {};

TEST_P(MicrophoneChoiceTest, AnotherMicrophoneIsSetSavedLoggedAndRestartsARunningListener) {
    use_two_microphones();
    core::MIC_INDEX = 3;
    if (GetParam().listening)
        start_listening();
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    choose(choice_of(dialog, "microphone_choice"), "Built-in Microphone");
    ASSERT_TRUE(apply(dialog, "microphone_apply"));
    drain_posted_tasks();

    EXPECT_EQ(core::MIC_INDEX.load(), 0);
    ASSERT_TRUE(settings_saved());
    EXPECT_THAT(settings_text(), HasSubstr("\"mic_index\": 0,"));
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "Selected Mic: Built-in Microphone (Index: 0)");
    if (GetParam().listening) {
        EXPECT_TRUE(stop_lines_logged(1)) << log_dump();
        EXPECT_TRUE(restart_start_seen()) << log_dump();
    } else {
        EXPECT_EQ(log().size(), 1u) << log_dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrophoneChoiceTest,
                         ::testing::Values(MicChoiceCase{"Idle", false},
                                           MicChoiceCase{"Listening", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DialogTest, WithoutACurrentMicrophoneTheFirstDeviceIsOfferedAndApplied) {
    use_two_microphones();
    for (std::optional<int> current : {std::optional<int>{}, std::optional<int>{9}}) {
        SCOPED_TRACE(current ? "index naming no device" : "no index");
        core::MIC_INDEX = current;
        QDialog* dialog = ui::select_microphone_ui(window.get());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ui::shown_text(choice_of(dialog, "microphone_choice")), "Built-in Microphone");
        ASSERT_TRUE(apply(dialog, "microphone_apply"));
        EXPECT_EQ(core::MIC_INDEX.load(), 0);
        EXPECT_EQ(log().back(), "Selected Mic: Built-in Microphone (Index: 0)");
    }
}

TEST_F(DialogTest, ACurrentDeviceSharingItsNameWithALaterOneMapsToTheLater) {
    // Devices 1 and 4 are both called "USB Headset"; the list maps the name to 4.
    use_microphones({{"USB Headset", 4}, {"Built-in Microphone", 0}},
                    {{0, "Built-in Microphone"}, {1, "USB Headset"}, {4, "USB Headset"}});
    core::MIC_INDEX = 1;
    start_listening();
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ui::shown_text(choice_of(dialog, "microphone_choice")), "USB Headset");
    ASSERT_TRUE(apply(dialog, "microphone_apply"));
    drain_posted_tasks();
    EXPECT_EQ(core::MIC_INDEX.load(), 4);
    ASSERT_TRUE(settings_saved());
    EXPECT_THAT(settings_text(), HasSubstr("\"mic_index\": 4,"));
    EXPECT_EQ(log().front(), "Selected Mic: USB Headset (Index: 4)");
    EXPECT_TRUE(stop_lines_logged(1)) << log_dump();
    EXPECT_TRUE(restart_start_seen()) << log_dump();
}

TEST_F(DialogTest, ACurrentDeviceThatCannotRecordIsShownAndKeptWhenAppliedUnchanged) {
    use_two_microphones();
    core::MIC_INDEX = 5;  // "HDMI Output": a device, but not one that records
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    QComboBox* combo = choice_of(dialog, "microphone_choice");
    EXPECT_EQ(ui::shown_text(combo), "HDMI Output");
    EXPECT_EQ(offered(combo), QStringList({"Built-in Microphone", "USB Headset"}));
    ASSERT_TRUE(apply(dialog, "microphone_apply"));
    expect_nothing_applied(5, "Space Trader");
}

TEST_F(DialogTest, WithoutAnInputDeviceOnlyTheBoxIsShown) {
    use_microphones({}, {{0, "HDMI Output"}});
    core::MIC_INDEX = 0;
    EXPECT_EQ(ui::select_microphone_ui(window.get()), nullptr);
    EXPECT_EQ(boxes(), (std::vector<Box>{Box{"Error", "No input microphones found!"}}));
    EXPECT_EQ(window->findChild<QDialog*>(), nullptr);
    expect_nothing_applied(0, "Space Trader");
}

TEST_F(DialogTest, TheMicrophoneDialogKeepsTheDeviceListItWasOpenedWith) {
    use_two_microphones();
    core::MIC_INDEX = 3;
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    // The system renumbers its devices while the dialog is open.
    use_microphones({{"Built-in Microphone", 7}}, {{7, "Built-in Microphone"}});
    choose(choice_of(dialog, "microphone_choice"), "Built-in Microphone");
    ASSERT_TRUE(apply(dialog, "microphone_apply"));
    EXPECT_EQ(core::MIC_INDEX.load(), 0);
}

TEST_F(DialogTest, SeveralMicrophoneDialogsEachApplyTheirOwnChoice) {
    use_two_microphones();
    core::MIC_INDEX = 3;
    QDialog* first = ui::select_microphone_ui(window.get());
    QDialog* second = ui::select_microphone_ui(window.get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(window->findChildren<QDialog*>().size(), 2);
    choose(choice_of(first, "microphone_choice"), "Built-in Microphone");

    ASSERT_TRUE(apply(first, "microphone_apply"));
    EXPECT_EQ(core::MIC_INDEX.load(), 0);
    // The second still shows the device that was current when it opened.
    EXPECT_EQ(ui::shown_text(choice_of(second, "microphone_choice")), "USB Headset");
    ASSERT_TRUE(apply(second, "microphone_apply"));
    EXPECT_EQ(core::MIC_INDEX.load(), 3);
    EXPECT_EQ(log(), (std::vector<std::string>{"Selected Mic: Built-in Microphone (Index: 0)",
                                               "Selected Mic: USB Headset (Index: 3)"}));
}

TEST_F(DialogTest, ClosingTheMicrophoneDialogByItsFrameAppliesNothing) {
    use_two_microphones();
    core::MIC_INDEX = 3;
    start_listening();
    QDialog* dialog = ui::select_microphone_ui(window.get());
    ASSERT_NE(dialog, nullptr);
    choose(choice_of(dialog, "microphone_choice"), "Built-in Microphone");
    ASSERT_TRUE(close_by_frame(dialog));
    expect_nothing_applied(3, "Space Trader");
    EXPECT_TRUE(core::is_listening);
}

// --- Profile ------------------------------------------------------------------------------------

TEST_F(DialogTest, ProfileDialogStartsAtTheActiveProfileOrTheFirst) {
    profiles::activate_profile("Text Editor");
    QDialog* dialog = ui::select_profile_ui(window.get(), example_profiles());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select Profile");
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "Choose Macro Profile:");
    EXPECT_EQ(button_of(dialog, "profile_apply")->text(), "Set Profile");
    EXPECT_EQ(offered(choice_of(dialog, "profile_choice")),
              QStringList({"Space Trader", "Text Editor"}));
    EXPECT_EQ(choice_of(dialog, "profile_choice")->currentText(), "Text Editor");

    core::ACTIVE_PROFILE_NAME.store("Gone");
    QDialog* other = ui::select_profile_ui(window.get(), example_profiles());
    EXPECT_EQ(choice_of(other, "profile_choice")->currentText(), "Space Trader");
}

TEST_F(DialogTest, ChoosingTheActiveProfileAppliesNothing) {
    start_listening();
    QDialog* dialog = ui::select_profile_ui(window.get(), example_profiles());
    choose(choice_of(dialog, "profile_choice"), "Space Trader");
    ASSERT_TRUE(apply(dialog, "profile_apply"));
    expect_nothing_applied(std::nullopt, "Space Trader");
    EXPECT_TRUE(core::is_listening);
}

TEST_F(DialogTest, AnotherProfileIsActivatedSavedLoggedAndRestartsARunningListener) {
    start_listening();
    QDialog* dialog = ui::select_profile_ui(window.get(), example_profiles());
    choose(choice_of(dialog, "profile_choice"), "Text Editor");
    ASSERT_TRUE(apply(dialog, "profile_apply"));
    drain_posted_tasks();

    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Text Editor");
    EXPECT_EQ(*core::KEYWORD_MAP.load(), *example_profiles().get("Text Editor"));
    EXPECT_EQ(core::GRAMMAR_STRING.get(), R"(["save it", "undo that"])");
    EXPECT_EQ(window->findChild<QLabel*>("active_profile_label")->text(),
              "Active Profile: Text Editor");
    ASSERT_TRUE(settings_saved());
    EXPECT_THAT(settings_text(), HasSubstr("\"active_profile\": \"Text Editor\","));
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "Profile updated to: Text Editor (2 commands)");
    EXPECT_TRUE(stop_lines_logged(1)) << log_dump();
    EXPECT_TRUE(restart_start_seen()) << log_dump();
}

TEST_F(DialogTest, TheProfileDialogWorksOnTheProfilesOfItsOpening) {
    QDialog* dialog = ui::select_profile_ui(window.get(), example_profiles());
    // A reload while the dialog is open.
    core::ProfileSet reloaded;
    reloaded.set("Racing", {{"boost", "shift"}});
    reloaded.set("Text Editor", {{"save it", "ctrl+s"}, {"undo that", "ctrl+z"}, {"find", "f"}});
    core::MACROS_DATA.store(reloaded);

    QComboBox* combo = choice_of(dialog, "profile_choice");
    EXPECT_EQ(offered(combo), QStringList({"Space Trader", "Text Editor"}));
    choose(combo, "Text Editor");
    ASSERT_TRUE(apply(dialog, "profile_apply"));
    EXPECT_EQ(*core::KEYWORD_MAP.load(), *example_profiles().get("Text Editor"));
    EXPECT_EQ(log().back(), "Profile updated to: Text Editor (2 commands)");
}

TEST_F(DialogTest, WithoutProfilesTheDialogOnlySaysSoAndCloses) {
    QDialog* dialog = ui::select_profile_ui(window.get(), core::ProfileSet{});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select Profile");
    EXPECT_EQ(dialog->findChild<QComboBox*>(), nullptr);
    ASSERT_NE(dialog->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "No profiles found in profiles.ini!");
    EXPECT_EQ(button_of(dialog, "profile_close")->text(), "Close");
    ASSERT_TRUE(apply(dialog, "profile_close"));
    expect_nothing_applied(std::nullopt, "Space Trader");
}

TEST_F(DialogTest, SeveralProfileDialogsEachApplyTheirOwnChoice) {
    QDialog* first = ui::select_profile_ui(window.get(), example_profiles());
    QDialog* second = ui::select_profile_ui(window.get(), example_profiles());
    choose(choice_of(first, "profile_choice"), "Text Editor");
    ASSERT_TRUE(apply(first, "profile_apply"));
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Text Editor");
    EXPECT_EQ(choice_of(second, "profile_choice")->currentText(), "Space Trader");
    ASSERT_TRUE(apply(second, "profile_apply"));
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Space Trader");
    EXPECT_EQ(log(), (std::vector<std::string>{"Profile updated to: Text Editor (2 commands)",
                                               "Profile updated to: Space Trader (3 commands)"}));
}

TEST_F(DialogTest, ClosingTheProfileDialogByItsFrameAppliesNothing) {
    QDialog* dialog = ui::select_profile_ui(window.get(), example_profiles());
    choose(choice_of(dialog, "profile_choice"), "Text Editor");
    ASSERT_TRUE(close_by_frame(dialog));
    expect_nothing_applied(std::nullopt, "Space Trader");
}

}  // namespace
