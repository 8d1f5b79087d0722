/*
 * Finds the folder of the running executable, or gives the current directory when the system
 * cannot tell its path.
 */
#include <windows.h>

#include <string>

#include "platform/process_info.h"

namespace platform {

std::filesystem::path executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::filesystem::current_path();
        // A result that fills the buffer was cut short, so the buffer is doubled and the call
        // repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

}  // namespace platform
