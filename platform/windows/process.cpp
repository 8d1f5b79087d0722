#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "win_handle.h"
#include "win_text.h"

namespace platform {

namespace {

using win::describe;
using win::to_utf8;
using win::widen;

using win::UniqueHandle;

// Quotes one argument so that the C runtime's command-line parser (CommandLineToArgvW rules)
// gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // The backslashes are doubled and one more escapes the quote itself: a\"b, with one
            // backslash, is written with three.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& args) {
    // The program name follows simpler rules: quotes delimit it and backslashes are literal; a
    // quote cannot appear in a file name.
    std::wstring program = widen(args.front(), CP_UTF8);
    if (program.find(L'"') != std::wstring::npos || program.empty()) {
        throw ProcessError("not a valid program name: '" + args.front() + "'");
    }
    std::wstring line = L"\"" + program + L"\"";
    for (std::size_t i = 1; i < args.size(); ++i) {
        line += L' ';
        append_quoted(line, widen(args[i], CP_UTF8));
    }
    return line;
}

}  // namespace

int run_process(const std::vector<std::string>& args, const LineCallback& on_line) {
    if (args.empty())
        throw ProcessError("no program given");
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) {
            throw ProcessError("an argument holds a NUL character: '" + args.front() + "'");
        }
    }
    std::wstring line = command_line(args);

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    UniqueHandle read_end;
    UniqueHandle write_end;
    if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) {
        throw ProcessError("cannot create a pipe: " + describe(GetLastError()));
    }
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

    // Standard input is passed on through an inheritable copy of the program's own.
    UniqueHandle input;
    HANDLE own_input = GetStdHandle(STD_INPUT_HANDLE);
    if (own_input != nullptr && own_input != INVALID_HANDLE_VALUE) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), own_input, GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
            input.reset(copy);
        }
    }

    // Only these handles go to the child, so children that other threads start meanwhile never
    // hold the write end open.
    std::vector<HANDLE> inherited{write_end.get()};
    if (input.get() != nullptr)
        inherited.push_back(input.get());
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    auto list_storage = std::make_unique<unsigned char[]>(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        throw ProcessError("cannot prepare the child: " + describe(GetLastError()));
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        throw ProcessError("cannot prepare the child: " + describe(GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = write_end.get();
    startup.lpAttributeList = list;

    PROCESS_INFORMATION info{};
    BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
    DWORD start_error = started ? 0 : GetLastError();
    write_end.reset();
    input.reset();
    if (!started)
        throw ProcessError(describe(start_error) + ": '" + args.front() + "'");
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);

    LineSplitter splitter;
    std::exception_ptr callback_failure;
    auto emit = [&](const std::string& raw) {
        if (callback_failure)
            return;
        try {
            on_line(to_utf8(widen(raw, CP_ACP)));
        } catch (...) {
            callback_failure = std::current_exception();
        }
    };
    std::array<char, 4096> buffer{};
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(read_end.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                      nullptr) ||
            n == 0) {
            break;  // ERROR_BROKEN_PIPE: every writer has closed its end
        }
        splitter.feed(std::string_view(buffer.data(), n), emit);
    }
    splitter.finish(emit);
    read_end.reset();

    WaitForSingleObject(process.get(), INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.get(), &exit_code);
    if (callback_failure)
        std::rethrow_exception(callback_failure);
    return static_cast<int>(exit_code);
}

}  // namespace platform
