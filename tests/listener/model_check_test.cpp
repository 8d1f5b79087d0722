// What the model check makes of its child's exit status and output, and the model folder's
// fingerprint that decides when to check again. The check itself, with the real library and the
// built program, is in speech_model_test.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "listener/model_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One row of the table. `status` below zero is the signal that ended the child, so -11 becomes
// "signal 11" in the expected text. Zero or more is an exit code, except for Windows exception
// codes, which also turn negative once cast to int.
struct VerdictCase {
    const char* name;
    int status;
    std::vector<std::string> lines;  // "{M}" stands for the model folder
    const char* problem;             // empty: usable
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, NamesTheFileAndWhatTheLibraryDid) {
    const fs::path model = "/opt/brenvale/model/small";
    std::vector<std::string> lines;
    // Taken by value because the parameter is const and shared; the replacement below edits the
    // copy.
    for (std::string line : GetParam().lines) {
        // Only the first "{M}" in a line is replaced, so a case that names two files needs a line
        // for each.
        if (auto at = line.find("{M}"); at != std::string::npos)
            line.replace(at, 3, model.string());
        lines.push_back(line);
    }
    const listener::ModelVerdict verdict =
        listener::read_model_check(GetParam().status, lines, model);
    // Checked apart from the text, so that a refusal that gives no reason fails here.
    EXPECT_EQ(verdict.usable, std::string(GetParam().problem).empty());
    EXPECT_EQ(verdict.problem, GetParam().problem);
}

// The steps in the order the child reaches them. The last one printed decides how the message
// ends: none gives "while loading it", "loaded" gives "while making a recognizer on it", and
// "recognizer" gives "while decoding sound with it".
const std::vector<std::string> kAllSteps = {"@model-check loaded", "@model-check recognizer",
                                            "@model-check decoded", "@model-check usable"};

// In the case with two files, Gr.fst is complained about twice but named once, files keep the
// order of their first complaint, and the full stop after HCLr.fst is not taken as part of its
// name. The lambda's names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictTest,
    ::testing::Values(
        VerdictCase{"Usable", 0, kAllSteps, ""},
        // The library's complaint about a file it then does without is no verdict.
        VerdictCase{"UsableDespiteAnError",
                    0,
                    {"ERROR: Fst::Read: Can't open file: {M}/graph/Gr.fst", kAllSteps[0],
                     kAllSteps[1], kAllSteps[2], kAllSteps[3]},
                    ""},
        VerdictCase{
            "CrashMakingTheRecognizer",
            -11,
            {"ERROR: VectorFst::Read: Read failed: {M}/graph/HCLr.fst", "@model-check loaded",
             "WARNING (VoskAPI:Recognizer():recognizer.cc:97) Runtime graphs are not "
             "supported by this model"},
            "the speech library cannot read graph/HCLr.fst and crashed (signal 11) while "
            "making a recognizer on it"},
        VerdictCase{"TwoFilesAndATrailingFullStop",
                    -6,
                    {"ERROR: FstHeader::Read: Bad FST header: {M}/graph/HCLr.fst. Magic number "
                     "not matched. Got: 0",
                     "ERROR: Fst::Read: Can't open file: {M}/graph/Gr.fst",
                     "ERROR: Fst::Read: Can't open file: {M}/graph/Gr.fst", "@model-check loaded",
                     "@model-check recognizer"},
                    "the speech library cannot read graph/HCLr.fst and graph/Gr.fst and crashed "
                    "(signal 6) while decoding sound with it"},
        VerdictCase{"LoadFailedWithoutAFileNamed",
                    1,
                    {"ERROR (VoskAPI:Read():kaldi-matrix.cc:1620) Failed to read matrix from "
                     "stream.",
                     "@model-check load-failed"},
                    "the speech library could not load it (it said: Failed to read matrix from "
                    "stream.)"},
        VerdictCase{"CrashWhileLoading",
                    -11,
                    {},
                    "the speech library crashed (signal 11) while "
                    "loading it"},
        VerdictCase{"EndedWithoutSayingWhy",
                    3,
                    {"@model-check loaded"},
                    "the speech library ended (exit status 3) while making a recognizer on it"},
        // On Windows an access violation is the child's exit code.
        VerdictCase{"WindowsException",
                    static_cast<int>(0xC0000005u),
                    {"@model-check loaded"},
                    "the speech library crashed (exception 0xC0000005) while making a recognizer "
                    "on it"},
        // A Windows path as the library prints it there.
        VerdictCase{
            "BackslashesInThePath",
            -11,
            {"ERROR: VectorFst::Read: Read failed: {M}\\graph\\HCLr.fst", "@model-check loaded"},
            "the speech library cannot read graph/HCLr.fst and crashed (signal 11) while "
            "making a recognizer on it"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ModelFilesTest, SizesAndTimesOfEveryFileInPathOrder) {
    testing_support::TempDir dir;
    // Written in the reverse of the expected order, so creation order alone would not give the
    // listing checked below.
    testing_support::write_file(dir / "graph" / "HCLr.fst", "0123456789");
    testing_support::write_file(dir / "am" / "final.mdl", "abc");
    const listener::ModelFiles files = listener::model_files(dir.path());
    // An assertion that stops the test, since the lines below index both entries.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "am/final.mdl");
    EXPECT_EQ(files[0].size, 3u);
    EXPECT_EQ(files[1].path, "graph/HCLr.fst");
    // Untouched files must compare equal, or an unchanged model would look changed.
    EXPECT_EQ(listener::model_files(dir.path()), files);

    fs::resize_file(dir / "graph" / "HCLr.fst", 4);
    EXPECT_NE(listener::model_files(dir.path()), files);
    // Back to 10 bytes, the last six now zeros, so size no longer tells the two listings apart and
    // only the time can.
    fs::resize_file(dir / "graph" / "HCLr.fst", 10);
    // Set explicitly, an hour back, so the result does not hang on the file system's clock
    // resolution. An older time must count as a change too, as when a file is replaced by an
    // earlier copy.
    fs::last_write_time(dir / "graph" / "HCLr.fst",
                        fs::last_write_time(dir / "graph" / "HCLr.fst") - std::chrono::hours(1));
    EXPECT_NE(listener::model_files(dir.path()), files);  // same size, older
    // A folder that does not exist gives an empty list; an exception would fail the test.
    EXPECT_TRUE(listener::model_files(dir / "missing").empty());
}

}  // namespace
