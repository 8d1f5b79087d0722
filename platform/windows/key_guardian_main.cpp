// brenvale-guardian.exe: the key guardian of the program on Windows (see platform/key_guardian.h).
// Reads the program's states from its standard input (a pipe); when that closes without a
// goodbye, or the program's process (its handle is the argument) has ended, it sends through
// SendInput the inputs that release what the program held ("key:VK.SCAN.FLAGS",
// "mouse:FLAGS.DATA"), and ends. No window, no console.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../common/guardian_protocol.h"

namespace {

// After the program's end: how long the pipe may take to say so (a goodbye may still be in it).
constexpr DWORD kDrainMs = 500;

std::mutex g_mutex;
platform::guardian::Reader g_reader;

// The hexadecimal numbers after "<kind>:", separated by dots.
std::optional<std::vector<unsigned long>> numbers_of(std::string_view token, std::string_view kind,
                                                     std::size_t count) {
    if (token.size() <= kind.size() + 1 || !token.starts_with(kind) || token[kind.size()] != ':')
        return std::nullopt;
    std::vector<unsigned long> numbers;
    std::string rest(token.substr(kind.size() + 1));
    std::size_t at = 0;
    while (at <= rest.size()) {
        const std::size_t end = std::min(rest.find('.', at), rest.size());
        const std::string part = rest.substr(at, end - at);
        if (part.empty() || part.size() > 8 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        numbers.push_back(std::strtoul(part.c_str(), nullptr, 16));
        at = end + 1;
    }
    if (numbers.size() != count)
        return std::nullopt;
    return numbers;
}

void undo(const std::vector<std::string>& held) {
    std::vector<INPUT> inputs;
    for (const std::string& token : held) {
        INPUT input{};
        if (auto key = numbers_of(token, "key", 3)) {
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = static_cast<WORD>((*key)[0]);
            input.ki.wScan = static_cast<WORD>((*key)[1]);
            input.ki.dwFlags = static_cast<DWORD>((*key)[2]) | KEYEVENTF_KEYUP;
        } else if (auto mouse = numbers_of(token, "mouse", 2)) {
            input.type = INPUT_MOUSE;
            input.mi.dwFlags = static_cast<DWORD>((*mouse)[0]);
            input.mi.mouseData = static_cast<DWORD>((*mouse)[1]);
        } else {
            continue;
        }
        inputs.push_back(input);
    }
    if (!inputs.empty())
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
}

}  // namespace

int main(int argc, char** argv) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE parent = argc > 1 ? reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(
                                         std::strtoull(argv[1], nullptr, 10)))
                                   : nullptr;
    const HANDLE input_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([input, input_ended] {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
                GetLastError() != ERROR_MORE_DATA) {
                break;
            }
            if (got == 0)
                continue;
            std::lock_guard lock(g_mutex);
            g_reader.take(std::string_view(buffer.data(), got));
            if (g_reader.goodbye())
                break;
        }
        SetEvent(input_ended);
    }).detach();

    if (parent != nullptr) {
        const HANDLE waits[2] = {input_ended, parent};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            WaitForSingleObject(input_ended, kDrainMs);
    } else {
        WaitForSingleObject(input_ended, INFINITE);
    }
    std::lock_guard lock(g_mutex);
    if (!g_reader.goodbye())
        undo(g_reader.held());
    // The reading thread may still wait in ReadFile: end the process at once.
    ExitProcess(0);
}
