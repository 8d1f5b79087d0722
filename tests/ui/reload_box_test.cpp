// The "Reload Error" box of failed saves, shown for real over the main window: one box however
// many saves fail, with the reason of the latest; closed by the next reload that works; never
// modal, owned by the main window, so the window keeps taking input while it is open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <string>
#include <vector>

#include "core/error_box.h"
#include "core/state.h"
#include "profiles/hot_reload.h"
#include "tests/ui/ui_test_support.h"

namespace {

using namespace ui_testing;
using testing::HasSubstr;

class ReloadBoxTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        // The real boxes.
        core::set_error_box_details_hook({});
        open_window();
        window->show();
    }

    // Saves a profiles file whose entry "jump" appears twice, the second time at line `line`.
    void save_broken_file(int line) {
        testing_support::write_file(
            core::paths().PROFILES_FILE_PATH,
            "[Racing]\njump = a\n" + std::string(line - 3, '\n') + "jump = b\n");
    }
    void save_good_file() {
        testing_support::write_file(core::paths().PROFILES_FILE_PATH, "[Racing]\njump = a\n");
    }

    // The error boxes on screen (deleted ones go once the event loop runs).
    static std::vector<QMessageBox*> boxes_shown() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<QMessageBox*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->objectName() == "error_box" && box->isVisible())
                shown.push_back(box);
        }
        return shown;
    }
};

TEST_F(ReloadBoxTest, ManyFailedSavesLeaveOneBoxWithTheLatestReason) {
    constexpr int kSaves = 500;
    int widgets_after_first = 0;
    for (int save = 0; save < kSaves; ++save) {
        save_broken_file(3 + save % 7);
        profiles::reload_macros_and_restart_if_listening();
        ASSERT_EQ(boxes_shown().size(), 1u) << "after save " << save;
        if (save == 0)
            widgets_after_first = static_cast<int>(QApplication::allWidgets().size());
    }
    EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), widgets_after_first);
    EXPECT_EQ(log_count("ERROR: Reload failed. profiles.ini is likely empty or corrupt."), kSaves);

    QMessageBox* box = boxes_shown().front();
    EXPECT_EQ(box->windowTitle(), "Reload Error");
    EXPECT_EQ(box->text(), "Could not reload profiles.ini. Check the file syntax.");
    const int last_line = 3 + (kSaves - 1) % 7;
    EXPECT_THAT(box->informativeText().toStdString(),
                HasSubstr("line " + std::to_string(last_line) + ": entry \"jump\" appears twice"));
    // It belongs to the main window and blocks nothing: no window waits for it.
    EXPECT_EQ(box->parentWidget(), window.get());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(ReloadBoxTest, AReloadThatWorksClosesTheBoxAndTheNextFailureOpensOneAgain) {
    save_broken_file(3);
    profiles::reload_macros_and_restart_if_listening();
    ASSERT_EQ(boxes_shown().size(), 1u);

    save_good_file();
    profiles::reload_macros_and_restart_if_listening();
    EXPECT_TRUE(boxes_shown().empty());
    EXPECT_EQ(core::ACTIVE_PROFILE_NAME.get(), "Racing");

    save_broken_file(4);
    profiles::reload_macros_and_restart_if_listening();
    ASSERT_EQ(boxes_shown().size(), 1u);
    EXPECT_THAT(boxes_shown().front()->informativeText().toStdString(), HasSubstr("line 4: "));
}

TEST_F(ReloadBoxTest, ABoxClosedWithOkMakesRoomForTheNextOne) {
    save_broken_file(3);
    profiles::reload_macros_and_restart_if_listening();
    ASSERT_EQ(boxes_shown().size(), 1u);
    boxes_shown().front()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(boxes_shown().empty());

    save_broken_file(5);
    profiles::reload_macros_and_restart_if_listening();
    ASSERT_EQ(boxes_shown().size(), 1u);
    EXPECT_THAT(boxes_shown().front()->informativeText().toStdString(), HasSubstr("line 5: "));
}

}  // namespace
