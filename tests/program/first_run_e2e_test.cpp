// The first run of the whole program, with no settings file: the user accepts the terms with the
// keyboard, the update service offers a new version and the user closes that window with
// "Close"; then the program works as always: a spoken keyword presses its key, and SIGTERM ends
// it with status 0 and the settings saved. The program is the test launcher (e2e_main.cpp),
// which asks a local HTTPS server for updates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "tests/program/e2e_steps.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"
#include "tests/terms_updates/update_server.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::RunningProgram;
using testing_support::TempDir;

constexpr const char* kDownload = "https://example.test/download";

// A visible window of `pid` titled exactly `title`. (A search by title can also list the main
// window, the update window's owner, so every window found is asked for its own title.)
std::optional<std::string> window_named(int pid, const std::string& title) {
    std::istringstream ids(
        testing_support::run_command({"xdotool", "search", "--onlyvisible", "--pid",
                                      std::to_string(pid), "--name", "^" + title + "$"}));
    for (std::string id; std::getline(ids, id);) {
        int status = 0;
        const std::string name =
            testing_support::run_command({"xdotool", "getwindowname", id}, &status);
        if (status == 0 && name == title + "\n")
            return id;
    }
    return std::nullopt;
}

// The window of `pid` titled `title`, once one appears.
std::optional<std::string> wait_for_window_named(int pid, const std::string& title) {
    std::optional<std::string> id;
    testing_support::poll_until(
        [&] {
            id = window_named(pid, title);
            return id.has_value();
        },
        60s, 50ms);
    return id;
}

// True once no window of `pid` has the title `title` any more.
bool window_gone(int pid, const std::string& title) {
    return testing_support::poll_until([&] { return !window_named(pid, title).has_value(); }, 20s,
                                       50ms);
}

// Clicks the middle of the bottom row of `window`, where its last full-width button lies (5 pixels
// of padding below it); raised first, so the click cannot land on a window below. A click needs
// no keyboard focus, which no window manager hands out on the test display.
bool click_bottom_button(const std::string& window) {
    int status = 0;
    testing_support::run_command({"xdotool", "windowraise", window}, &status);
    if (status != 0)
        return false;
    std::istringstream geometry(
        testing_support::run_command({"xdotool", "getwindowgeometry", "--shell", window}, &status));
    int width = 0;
    int height = 0;
    for (std::string line; std::getline(geometry, line);) {
        if (line.starts_with("WIDTH="))
            width = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT="))
            height = std::stoi(line.substr(7));
    }
    if (status != 0 || width <= 0 || height <= 20)
        return false;
    testing_support::run_command(
        {"xdotool", "mousemove", "--window", window, std::to_string(width / 2),
         std::to_string(height - 12), "click", "1"},
        &status);
    return status == 0;
}

TEST(ProgramE2E, AFirstRunAsksForTheTermsOffersTheUpdateAndThenListens) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr)
        << "run through CTest: the test needs the virtual microphone's environment";
    TempDir dir;
    program_e2e::lay_out_program_folder(dir.path(), "brenvale_e2e");
    terms_updates_test::UpdateServer server;
    server.answer("/update-check", {{"json", {{"url", kDownload}}}});

    RunningProgram program(
        dir / "brenvale_e2e", {},
        {{"BRENVALE_TEST_UPDATE_URL", server.url("/update-check")},
         {"BRENVALE_TEST_CA_FILE", terms_updates_test::test_certificates().ca.string()}});
    EXPECT_TRUE(program.wait_for_output("Warning: Could not load settings from " +
                                            (dir / "config" / "settings.json").string() +
                                            " (Reason: FileNotFoundError). Using defaults.\n",
                                        60s))
        << program.output();

    // The terms: the text has the keyboard focus; Tab to the checkbox, tick it, Tab past
    // "Deny & Exit" to "Accept Terms" and press it.
    const auto terms = wait_for_window_named(program.pid(), "Terms of Service - Version 1.0.4");
    ASSERT_TRUE(terms.has_value()) << "the terms dialog did not appear:\n"
                                   << program.output() << program.errors();
    for (const char* key : {"Tab", "space", "Tab", "Tab", "space"})
        ASSERT_TRUE(testing_support::press_key_in_window(*terms, key)) << key;
    ASSERT_TRUE(program.wait_for_output("TOS accepted and version 1.0.4 saved.\n", 30s))
        << program.output() << program.errors();

    // The update window, and the main window that opens right after it, blocked while the update
    // window is open. One request with the program's version reached the service.
    const auto window = wait_for_window_named(program.pid(), "Brenvale");
    ASSERT_TRUE(window.has_value()) << "the main window did not appear:\n"
                                    << program.output() << program.errors();
    const auto update = wait_for_window_named(program.pid(), "Brenvale - Update");
    ASSERT_TRUE(update.has_value()) << "the update window did not appear:\n"
                                    << program.output() << program.errors();
    // It belongs to the main window: the window manager keeps it above it and places it there.
    EXPECT_EQ(testing_support::transient_for(*update), *window);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/update-check");
    EXPECT_EQ(requests[0]["body"], R"({"version": "1.0.4", "app_variant": "x64"})");
    EXPECT_THAT(program.output(), HasSubstr("1.0.4 x64\n"));
    // "Close".
    ASSERT_TRUE(click_bottom_button(*update));
    EXPECT_TRUE(window_gone(program.pid(), "Brenvale - Update")) << program.output();

    program_e2e::Microphone mic;
    ASSERT_NO_FATAL_FAILURE(program_e2e::find_default_microphone(program.output(), &mic));

    ASSERT_NO_FATAL_FAILURE(program_e2e::speak_jump_then_end(program, *window, mic, 4096));
    // A first run keeps the initial buffer size, 4096 frames. "Close" neither opened the download
    // nor postponed the next check.
    EXPECT_THAT(program.output(), Not(HasSubstr("OPEN ")));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(testing_support::read_file(dir / "config" / "settings.json"),
              program_e2e::settings_text(mic.index, 4096, 0));
}

}  // namespace
