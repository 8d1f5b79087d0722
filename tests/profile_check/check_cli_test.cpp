/*
 * Runs the brenvale-check program as a child process and compares its exit status, standard output
 * and standard error with expected texts. The fixture builds a temporary resource folder, a test
 * writes profiles and options files into it, and run() starts the program and returns what it left
 * behind. Status 0 stands for no findings, 1 for findings and 2 for a check that could not be
 * made. Expected reports start with note(), because the sound comparison depends on whether
 * libespeak-ng is available.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_check/profile_check.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path kModel = BRENVALE_TEST_MODEL_DIR;

// brenvale-check in a resource folder laid out as a user has it, with the test speech model.
class CheckCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::lay_out_resource_folder(dir_.path(), "test-model", "brenvale-check");
        // Linking creates no parent folders, so the layout step must come first; a failure here
        // throws and fails the test.
        fs::create_directory_symlink(kModel, dir_ / "model" / "test-model");
    }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };

    Result run(const std::vector<std::string>& args) {
        RunningProgram program(dir_ / "brenvale-check", args);
        // The wait comes before output() and errors() are read, so the texts belong to a run that
        // has had its time to end.
        const int status = program.wait(60s);
        return {status, program.output(), program.errors()};
    }

    // What the check says before its findings when it cannot compare keywords by sound.
    static std::string note() {
        // Asked in the test process, so the expected text fits as long as the test and the program
        // agree on whether libespeak-ng can be used.
        return profile_check::espeak_phonemes()
                   ? ""
                   : "Profile check: keywords are not compared by sound (libespeak-ng is not "
                     "available)\n";
    }

    TempDir dir_;
};

TEST_F(CheckCommand, ChecksTheProgramsOwnFilesAndExitsWithOneOnFindings) {
    write_file(dir_ / "config" / "profiles.ini",
               "[General]\ncancel = <cancel>\n\n[Space Trader]\njump = space\n"
               "boost = hold:1.5:shift+w\nfire = spcae\nwarp = w\n");
    const Result result = run({});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(
        result.out,
        note() +
            "⚠️ [Space Trader] line 7, 'fire': 'spcae' is not a key name (did you mean "
            "'space'?)\n"
            "⚠️ [Space Trader] line 8, 'warp': can never be heard: the speech model does not "
            "know the word 'warp' (use words the model knows)\n"
            "Profile check: 2 warnings in 1 profile\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CheckCommand, PrintsNothingAndExitsWithZeroForAFileWithoutFindings) {
    write_file(dir_ / "elsewhere.ini",
               "[Space Trader]\njump = space\nfire = repeat:3:0.15:0:(f)\nmap = m\n");
    const Result result = run({(dir_ / "elsewhere.ini").string(), kModel.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // A file without findings gets no summary line, so the note is all that may appear.
    EXPECT_EQ(result.out, note());
}

// The window rules come from options.json beside the profiles file: the program's own, or the
// one in the folder of the profiles file named.
TEST_F(CheckCommand, ReportsAWindowRuleNamingAProfileThatDoesNotExist) {
    const std::string profiles = "[Space Trader]\njump = space\n[Text Editor]\nsave = ctrl+s\n";
    const std::string options =
        "{\"window_profiles\": [{\"match\": \"gedit\", \"profile\": \"Text Editor\"}, "
        "{\"match\": \"spacetrader.exe\", \"profile\": \"Space Trder\"}]}";
    // The first rule names an existing profile and gives nothing; the second lacks one letter of
    // 'Space Trader'. Rules are numbered from one.
    const std::string finding =
        "⚠️ [window_profiles] rule 2, 'spacetrader.exe': the profile 'Space Trder' does not "
        "exist, so the rule does nothing (did you mean 'Space Trader'?)\n"
        "Profile check: 1 warning in 1 window rule\n";
    write_file(dir_ / "config" / "profiles.ini", profiles);
    write_file(dir_ / "config" / "options.json", options);
    Result result = run({});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, note() + finding);

    write_file(dir_ / "elsewhere" / "profiles.ini", profiles);
    write_file(dir_ / "elsewhere" / "options.json", options);
    result = run({(dir_ / "elsewhere" / "profiles.ini").string(), kModel.string()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, note() + finding);

    // A folder without options.json has no rules.
    fs::remove(dir_ / "elsewhere" / "options.json");
    // config/options.json still holds the bad rule here, so an output without findings shows that
    // the program does not fall back to it.
    result = run({(dir_ / "elsewhere" / "profiles.ini").string(), kModel.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, note());
}

TEST_F(CheckCommand, AnOptionsFileItCannotUseIsAFinding) {
    write_file(dir_ / "config" / "profiles.ini", "[Space Trader]\njump = space\n");
    // This is valid JSON, but an array instead of an object with settings.
    write_file(dir_ / "config" / "options.json", "[1, 2]");
    const Result result = run({});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("options.json"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Profile check: "), std::string::npos) << result.out;
}

TEST_F(CheckCommand, ExitsWithTwoAndSaysWhyOnAnUnreadableProfilesFile) {
    write_file(dir_ / "broken.ini", "jump = space\n");
    const Result result = run({(dir_ / "broken.ini").string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("brenvale-check: no profiles to check: line 1:"), std::string::npos)
        << result.err;
}

TEST_F(CheckCommand, ExitsWithTwoAndSaysWhyWithoutASpeechModel) {
    write_file(dir_ / "config" / "profiles.ini", "[Space Trader]\njump = space\n");
    const Result result = run({(dir_ / "config" / "profiles.ini").string(), "/nonexistent"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "brenvale-check: no speech model folder at /nonexistent\n");
    // Not even the note about sounds is printed when the model is missing.
    EXPECT_EQ(result.out, "");
}

TEST_F(CheckCommand, ExitsWithTwoOnTooManyArguments) {
    const Result result = run({"a", "b", "c"});
    EXPECT_EQ(result.status, 2);
    // The usage text is the whole error output: nothing is said about "a" not being a profiles
    // file.
    EXPECT_EQ(result.err, "usage: brenvale-check [PROFILES_FILE] [MODEL_FOLDER]\n");
}

}  // namespace
