/*
 * Converts text to and from UTF-16 and turns system error codes into readable UTF-8 messages. Both
 * converters call the API twice, first to measure and then to fill a string of exactly that size.
 */
#include "win_text.h"

namespace platform::win {

std::wstring widen(const std::string& text, UINT code_page) {
    if (text.empty())
        return {};
    // The length is passed explicitly, so no terminating NUL is counted or written into the
    // result.
    int size =
        MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string describe(DWORD error) {
    wchar_t* buffer = nullptr;
    // The system allocates the message buffer, so it is copied and then released with LocalFree.
    // Inserts are ignored because no arguments are supplied for them.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    // A code without a message still yields text, such as "system error 12345".
    if (text.empty())
        return "system error " + std::to_string(error);
    return to_utf8(text);
}

}  // namespace platform::win
