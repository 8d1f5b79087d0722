// Opening the profiles file in the default application: the real opener code with, on PATH, a
// recording xdg-open, one that cannot be run, or none; failures come back as posted error boxes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <ostream>
#include <string>

#include "core/state.h"
#include "platform/desktop_open.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/editor_launch.h"

namespace {

using namespace ui_testing;
using testing::HasSubstr;
using testing::StartsWith;

struct LaunchCase {
    const char* name;
    bool file_exists;
    OpenerOnPath::Kind opener;
    const char* title;        // "" when no box is expected
    const char* text_start;   // the box's text starts so ("{path}" stands for the file's path)
    const char* error_words;  // and holds these words of the error
    const char* details;      // the box's informative text ("{path}" as above)
};

void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class EditorLaunchTest : public UiTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(EditorLaunchTest, OpensTheFileOrPostsTheBoxForWhatWentWrong) {
    const auto& c = GetParam();
    const std::string path = core::paths().PROFILES_FILE_PATH.string();
    if (c.file_exists)
        testing_support::write_file(path, "[Space Trader]\njump = space\n");
    open_window();
    OpenerOnPath opener(c.opener);
    window->findChild<QPushButton*>("editor_button")->click();

    if (!*c.title) {
        auto arguments = opener.wait_for_arguments();
        ASSERT_TRUE(arguments.has_value()) << "xdg-open was not started";
        EXPECT_EQ(*arguments, std::vector<std::string>{path});
        drain_posted_tasks();
        EXPECT_TRUE(boxes().empty());
    } else {
        ASSERT_TRUE(pump_until([this] { return !boxes().empty(); }));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, c.title);
        std::string start = c.text_start;
        if (auto at = start.find("{path}"); at != std::string::npos)
            start.replace(at, 6, path);
        EXPECT_THAT(boxes()[0].text, StartsWith(start));
        EXPECT_THAT(boxes()[0].text, HasSubstr(c.error_words));
        std::string details = c.details;
        if (auto at = details.find("{path}"); at != std::string::npos)
            details.replace(at, 6, path);
        EXPECT_EQ(box_details(), std::vector<std::string>{details});
    }
    EXPECT_TRUE(log().empty()) << log_dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorLaunchTest,
    ::testing::Values(LaunchCase{"Opened", true, OpenerOnPath::Kind::recording, "", "", "", ""},
                      LaunchCase{"FileMissing", false, OpenerOnPath::Kind::recording, "File Error",
                                 "Profiles file not found at: {path}", "", ""},
                      LaunchCase{"NoOpener", true, OpenerOnPath::Kind::missing, "Open Error",
                                 "Could not open profiles.ini: ",
                                 "xdg-open: No such file or directory", "The file is at: {path}"},
                      LaunchCase{"OpenerCannotRun", true, OpenerOnPath::Kind::not_executable,
                                 "Open Error", "Could not open profiles.ini: ",
                                 "xdg-open: Permission denied", "The file is at: {path}"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SystemName, NamesTheRunningSystem) {
    EXPECT_EQ(platform::system_name(), "Linux");
}

}  // namespace
