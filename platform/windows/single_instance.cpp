#include <windows.h>

#include <cwctype>
#include <functional>
#include <string>
#include <thread>

#include "platform/single_instance.h"

namespace platform {

namespace {

// Kernel object names may not hold backslashes; the name stands for the folder's full path, so
// two installations in different folders do not block each other.
std::wstring object_name(const std::filesystem::path& folder, const wchar_t* part) {
    std::wstring full = std::filesystem::absolute(folder).wstring();
    for (auto& c : full)
        c = static_cast<wchar_t>(towlower(c));
    return L"Local\\Brenvale-" + std::to_wstring(std::hash<std::wstring>{}(full)) + part;
}

}  // namespace

bool take_single_instance_lock(const std::filesystem::path& folder,
                               std::function<void()> on_called) {
    // The handles stay open for the rest of the process: the system closes them when the process
    // ends, and each object goes with its last handle.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, object_name(folder, L"").c_str());
    if (mutex == nullptr)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    // A later start sets the first event and waits for the second (both reset themselves).
    HANDLE called = CreateEventW(nullptr, FALSE, FALSE, object_name(folder, L"-call").c_str());
    HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, object_name(folder, L"-answer").c_str());
    if (called == nullptr || answered == nullptr)
        return true;
    std::thread([called, answered, on_called = std::move(on_called)] {
        while (WaitForSingleObject(called, INFINITE) == WAIT_OBJECT_0) {
            try {
                on_called();
            } catch (...) {
                // The caller's answer comes all the same.
            }
            SetEvent(answered);
        }
    }).detach();
    return true;
}

bool call_running_instance(const std::filesystem::path& folder,
                           std::chrono::milliseconds deadline) {
    // The running instance may bring its window to the foreground: the user has just started
    // the program, and this process has the foreground right for it.
    AllowSetForegroundWindow(ASFW_ANY);
    HANDLE called = OpenEventW(EVENT_MODIFY_STATE, FALSE, object_name(folder, L"-call").c_str());
    HANDLE answered = OpenEventW(SYNCHRONIZE, FALSE, object_name(folder, L"-answer").c_str());
    bool answer = false;
    if (called != nullptr && answered != nullptr && SetEvent(called))
        answer =
            WaitForSingleObject(answered, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
    if (called != nullptr)
        CloseHandle(called);
    if (answered != nullptr)
        CloseHandle(answered);
    return answer;
}

}  // namespace platform
