// Opening web addresses and files with the shell's default action (ShellExecuteW "open").

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/desktop_open.h"
#include "win_text.h"

namespace platform {

namespace {

// Some shell handlers need COM on the calling thread (the editor launch runs on a thread of
// its own).
class ComScope {
  public:
    ComScope()
        : ok_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_)
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

// Hands `target` to the shell's "open" action. Returns the system error code, 0 on success.
DWORD shell_open(const std::wstring& target) {
    ComScope com;
    SetLastError(0);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    const auto code = reinterpret_cast<std::intptr_t>(result);
    if (code > 32)
        return 0;
    const DWORD last = GetLastError();
    if (last != 0)
        return last;
    // ShellExecute's own codes below 32 match the system's for the common cases.
    return code == 0 ? ERROR_OUTOFMEMORY : static_cast<DWORD>(code);
}

std::string error_text(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

}  // namespace

std::string system_name() {
    return "Windows";
}

void open_url(const std::string& url) {
    const std::wstring wide = win::widen(url);
    if (wide.empty() && !url.empty())
        throw std::runtime_error("the text is not valid UTF-8");
    if (DWORD error = shell_open(wide); error != 0)
        throw std::runtime_error(error_text(error));
}

void open_file(const std::filesystem::path& file) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    const std::string shown = win::to_utf8(file.wstring());
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error(shown + ": " + ec.message());
    if (!exists)
        throw OpenNotFound(shown + ": " + error_text(ERROR_FILE_NOT_FOUND));
    const DWORD error = shell_open(file.wstring());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        throw OpenNotFound(shown + ": " + error_text(error));
    if (error != 0)
        throw std::runtime_error(shown + ": " + error_text(error));
}

}  // namespace platform
