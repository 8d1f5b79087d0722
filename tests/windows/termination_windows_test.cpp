// The end of the process on Windows (under wine on Linux, or on Windows): the status comes
// through and no library's teardown runs. (std::_Exit runs every DLL's detach code and static
// destructors there, after stopping the other threads wherever they were.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_info.h"

namespace {

TEST(EndProcessWindows, EndsWithTheStatusAndRunsNoLibraryTeardown) {
    const std::string child = (platform::executable_dir() / "end_process_child.exe").string();
    std::vector<std::string> lines;
    const int status = platform::run_process(
        {child}, [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(lines, std::vector<std::string>{"ready\n"});
}

}  // namespace
