// Self-test of the Windows code-page fallback for files that are not UTF-8, run by
// scripts/windows_check.sh (under wine on Linux, or on Windows itself). Prints one line per failed
// check and exits with 1 when any failed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/code_page.h"

namespace {

int g_failures = 0;

void expect(const char* what, const std::optional<std::string>& got,
            const std::optional<std::string>& want) {
    if (got == want)
        return;
    ++g_failures;
    std::printf("FAILED: %s: got %s\n", what, got ? ("\"" + *got + "\"").c_str() : "nothing");
}

}  // namespace

int main() {
    expect("empty text", platform::system_code_page_to_utf8(""), std::string());
    expect("ASCII", platform::system_code_page_to_utf8("[General]\r\njump = space"),
           std::string("[General]\r\njump = space"));
    const UINT acp = GetACP();
    std::printf("ANSI code page %u\n", acp);
    if (acp == 1252) {
        // Windows-1252: E9 is é, 80 the euro sign.
        expect("Windows-1252 letters", platform::system_code_page_to_utf8("caf\xE9 \x80"),
               std::string("caf\xC3\xA9 \xE2\x82\xAC"));
    }
    return g_failures == 0 ? 0 : 1;
}
