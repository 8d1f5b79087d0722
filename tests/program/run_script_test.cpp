// scripts/run.sh, the README's run command, on a machine that cannot reach the speech model's
// site: one line says where to get the model and where to put it, then the program starts and
// shows its box naming the same folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

TEST(RunScriptTest, OfflineItSaysWhereToGetTheModelThenTheProgramShowsItsBox) {
    // A checkout whose program is already built: the script and build/run, nothing to rebuild.
    TempDir tree;
    fs::create_directories(tree / "scripts");
    fs::copy_file(fs::path(BRENVALE_SOURCE_DIR) / "scripts" / "run.sh",
                  tree / "scripts" / "run.sh");
    const fs::path bin = tree / "build" / "run" / "bin";
    const std::string model = "vosk-model-small-en-us-0.15";
    testing_support::lay_out_resource_folder(bin, model);
    write_file(bin / "config" / "profiles.ini", "[Racing]\njump = space\n");
    write_file(tree / "build" / "run" / "build.ninja", "");
    // What an interrupted download of an earlier run left.
    write_file(bin / "model" / ".download.Ab12Cd" / "model.zip", "PK\x03\x04");

    // Offline: every HTTPS request goes to a proxy that refuses connections.
    RunningProgram run("bash", {(tree / "scripts" / "run.sh").string()},
                       {{"https_proxy", "http://127.0.0.1:9"},
                        {"HTTPS_PROXY", "http://127.0.0.1:9"},
                        {"no_proxy", ""},
                        {"NO_PROXY", ""}});
    // The script hands its process over to the program, which shows its box.
    auto box = testing_support::wait_for_window(run.pid(), "Model Error", 60s);
    ASSERT_TRUE(box.has_value()) << run.output() << run.errors();
    ASSERT_TRUE(testing_support::press_key_in_window(*box, "Return"));
    ASSERT_EQ(run.wait(30s), 1) << run.output() << run.errors();

    // One line from the script, then the program's own lines.
    const std::string instruction =
        "The speech model could not be downloaded here (or arrived incomplete). Download "
        "https://alphacephei.com/vosk/models/" +
        model + ".zip on a machine with internet, unzip it and move the folder " + model +
        " into " + (bin / "model").string() + "/, then run this command again.\n";
    const std::string out = run.output();
    EXPECT_EQ(out.substr(0, instruction.size()), instruction) << out;
    EXPECT_EQ(out.find("Warning: Could not load settings from "), instruction.size()) << out;
    EXPECT_THAT(out, testing::HasSubstr("FATAL ERROR: Vosk model not found at path: " +
                                        (bin / "model" / model).string()));
    // The box names the same folder.
    EXPECT_THAT(run.errors(), testing::HasSubstr("Put the folder " + model + " into " +
                                                 (bin / "model").string() + " so that"));
    // No model, half or whole, and the old leftovers are gone.
    EXPECT_TRUE(fs::is_empty(bin / "model")) << fs::directory_iterator(bin / "model")->path();
}

}  // namespace
