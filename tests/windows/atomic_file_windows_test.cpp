// The atomic settings writer's Windows branch against real files (under wine on Linux, or on
// Windows): new and replaced files get the whole text, no temporary file stays behind, and a
// failure names its reason and leaves the target alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

class AtomicFileWindows : public testing::Test {
  protected:
    AtomicFileWindows() {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~AtomicFileWindows() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    const fs::path dir_ =
        fs::temp_directory_path() / ("brenvale-atomic-" + std::to_string(GetCurrentProcessId()));
    const fs::path target_ = dir_ / "settings.json";
};

TEST_F(AtomicFileWindows, WritesANewFile) {
    EXPECT_EQ(core::replace_file_atomically(target_, "{\n    \"a\": 1\n}\n"), "");
    EXPECT_EQ(read_file(target_), "{\n    \"a\": 1\n}\n");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFileWindows, ReplacesAnExistingFileWithTheWholeText) {
    ASSERT_EQ(core::replace_file_atomically(target_, std::string(5000, 'x')), "");
    // Larger than one write of the writer (1 MiB), with bytes that text mode would change.
    std::string text(3 * 1024 * 1024 + 17, 'y');
    text[10] = '\n';
    text[11] = '\r';
    text[12] = '\0';
    text[13] = '\x1a';
    EXPECT_EQ(core::replace_file_atomically(target_, text), "");
    EXPECT_EQ(read_file(target_), text);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFileWindows, NamesTheReasonAndLeavesNothingWhenTheFolderIsMissing) {
    const fs::path missing = dir_ / "missing" / "settings.json";
    EXPECT_NE(core::replace_file_atomically(missing, "text"), "");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(entries(dir_).empty());
}

}  // namespace
