// The code-page fallback for files that are not UTF-8, with the system's ANSI code page.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/code_page.h"

namespace {

TEST(CodePageWindows, AsciiAndEmptyTextComeBackUnchanged) {
    EXPECT_EQ(platform::system_code_page_to_utf8(""), std::optional<std::string>(""));
    EXPECT_EQ(platform::system_code_page_to_utf8("[General]\r\njump = space"),
              std::optional<std::string>("[General]\r\njump = space"));
}

TEST(CodePageWindows, Windows1252LettersBecomeUtf8) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page " << GetACP() << " is not Windows-1252";
    // Windows-1252: E9 is é, 80 the euro sign.
    EXPECT_EQ(platform::system_code_page_to_utf8("caf\xE9 \x80"),
              std::optional<std::string>("caf\xC3\xA9 \xE2\x82\xAC"));
}

}  // namespace
