#include <windows.h>

#include <cwctype>
#include <functional>
#include <string>

#include "platform/single_instance.h"

namespace platform {

bool take_single_instance_lock(const std::filesystem::path& lock_file) {
    // Mutex names may not hold backslashes; the name stands for the full path of the lock file,
    // so two installations in different folders do not block each other.
    std::wstring full = std::filesystem::absolute(lock_file).wstring();
    for (auto& c : full)
        c = static_cast<wchar_t>(towlower(c));
    const std::wstring name =
        L"Local\\Brenvale-" + std::to_wstring(std::hash<std::wstring>{}(full));
    // The handle stays open for the rest of the process: the system closes it when the process
    // ends, and the mutex goes with the last handle.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    return true;
}

}  // namespace platform
