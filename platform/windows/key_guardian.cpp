// The program's side of the key guardian on Windows: the guardian is started with CreateProcessW
// in a process group of its own, without a window, with the client end of a named pipe as its
// standard input and a handle to this process (to wait on) as its argument; it inherits these two
// handles only. The program writes with overlapped I/O, so a write never waits for the guardian;
// the program's end of the pipe is not inheritable, so no other child keeps it open after the
// program has gone.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../common/guardian_link.h"
#include "platform/key_guardian.h"
#include "win_handle.h"
#include "win_text.h"

namespace platform {

namespace {

class PipeConnection final : public GuardianConnection {
  public:
    PipeConnection(HANDLE pipe, DWORD pid)
        : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), pid_(pid) {}

    ~PipeConnection() override {
        if (in_flight_) {
            CancelIoEx(pipe_.get(), &overlapped_);
            DWORD done = 0;
            GetOverlappedResult(pipe_.get(), &overlapped_, &done, TRUE);
        }
    }

    Sent send_now(std::string_view bytes) override {
        if (in_flight_ && !finish_write(0))
            return error_ != 0 ? Sent::broken : Sent::would_block;
        return start_write(bytes);
    }

    Sent send_waiting(std::string_view bytes, const std::atomic<bool>& stop) override {
        for (;;) {
            if (stop)
                return Sent::broken;
            if (!in_flight_)
                break;
            if (!finish_write(100) && error_ != 0)
                return Sent::broken;
        }
        const Sent sent = start_write(bytes);
        if (sent != Sent::all)
            return sent;
        while (in_flight_) {
            if (stop)
                return Sent::broken;
            if (!finish_write(100) && error_ != 0)
                return Sent::broken;
        }
        return Sent::all;
    }

    long process_id() const override { return static_cast<long>(pid_); }

    std::string broken_reason() const override {
        return "the key guardian (process " + std::to_string(pid_) +
               ") can no longer be told: " + win::describe(error_);
    }

  private:
    // Starts writing `bytes`: done at once, or under way (the pipe takes it as soon as the
    // guardian reads).
    Sent start_write(std::string_view bytes) {
        buffer_.assign(bytes);
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        ResetEvent(event_.get());
        DWORD written = 0;
        if (WriteFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &written,
                      &overlapped_)) {
            return Sent::all;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            in_flight_ = true;
            return Sent::all;
        }
        error_ = error;
        return Sent::broken;
    }

    // Whether the write under way has ended, waiting up to `wait_ms`; error_ says whether it
    // failed.
    bool finish_write(DWORD wait_ms) {
        if (WaitForSingleObject(event_.get(), wait_ms) != WAIT_OBJECT_0)
            return false;
        DWORD written = 0;
        in_flight_ = false;
        if (!GetOverlappedResult(pipe_.get(), &overlapped_, &written, FALSE)) {
            error_ = GetLastError();
            return false;
        }
        return true;
    }

    win::UniqueHandle pipe_;
    win::UniqueHandle event_;
    const DWORD pid_;
    OVERLAPPED overlapped_{};
    std::string buffer_;
    bool in_flight_ = false;
    DWORD error_ = 0;
};

std::runtime_error start_failure(const std::string& what) {
    return std::runtime_error("cannot start the key guardian: " + what + ": " +
                              win::describe(GetLastError()));
}

}  // namespace

std::string key_guardian_file_name() {
    return "brenvale-guardian.exe";
}

std::shared_ptr<KeyGuardianProcess> start_key_guardian(
    const std::filesystem::path& executable, std::function<void(const std::string& why)> on_lost) {
    static std::atomic<unsigned> started{0};
    const std::wstring name = L"\\\\.\\pipe\\brenvale-guardian-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(started++);
    win::UniqueHandle server(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 0, 0, nullptr));
    if (server.get() == INVALID_HANDLE_VALUE)
        throw start_failure("no pipe");
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::UniqueHandle client(
        CreateFileW(name.c_str(), GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr));
    if (client.get() == INVALID_HANDLE_VALUE)
        throw start_failure("no pipe client");
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                         SYNCHRONIZE, TRUE, 0)) {
        throw start_failure("no handle of the program");
    }
    win::UniqueHandle parent(self);

    // The guardian inherits these two handles and no other.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        throw start_failure("no attribute list");
    HANDLE handed[2] = {client.get(), parent.get()};
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  handed, sizeof handed, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = client.get();
    startup.lpAttributeList = listed ? attributes : nullptr;
    std::wstring command = L"\"" + executable.wstring() + L"\" " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(parent.get()));
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(
        executable.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
        nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) {
        SetLastError(error);
        throw start_failure(win::to_utf8(executable.wstring()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    auto connection = std::make_unique<PipeConnection>(server.release(), process.dwProcessId);
    return make_guardian_link(std::move(connection), std::move(on_lost));
}

}  // namespace platform
