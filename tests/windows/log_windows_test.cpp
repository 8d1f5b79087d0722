// The message log's blocks on Windows (under wine on Linux, or on Windows): threads that held
// their lines back in a block end cleanly, and each block comes whole (log_block_child.cpp).
// MinGW frees a thread's thread-local storage at the thread's end before it runs the destructors
// of thread-local objects, which then free dangling pointers: the child crashed so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_info.h"

namespace {

TEST(LogWindows, ThreadsThatLoggedBlocksEndCleanlyAndEachBlockComesWhole) {
    const std::string child = (platform::executable_dir() / "log_block_child.exe").string();
    std::vector<std::string> lines;
    const int status = platform::run_process(
        {child}, [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(status, 0) << lines.size() << " lines before the end";
    ASSERT_EQ(lines.size(), 20u * 8u * 3u + 1u);
    for (std::size_t i = 0; i + 1 < lines.size(); i += 3) {
        const std::string thread = lines[i].substr(0, lines[i].find(' ', 7));
        EXPECT_EQ(lines[i], thread + " first\n");
        EXPECT_EQ(lines[i + 1], thread + " second\n");
        EXPECT_EQ(lines[i + 2], thread + " third\n");
    }
    EXPECT_EQ(lines.back(), "done\n");
}

}  // namespace
