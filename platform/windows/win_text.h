#pragma once
// Text helpers the Windows platform files share: UTF-8 <-> UTF-16 and system error messages.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace platform::win {

// `text` in `code_page` as UTF-16; empty when it is empty or not valid in that code page.
std::wstring widen(const std::string& text, UINT code_page = CP_UTF8);

// UTF-16 as UTF-8; empty when `text` is.
std::string to_utf8(const std::wstring& text);

// The system's message for `error`, without its trailing full stop and line break.
std::string describe(DWORD error);

}  // namespace platform::win
