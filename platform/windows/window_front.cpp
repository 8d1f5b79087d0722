#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/window_front.h"

namespace platform {

bool bring_window_to_front(std::uintptr_t native_window) {
    HWND window = reinterpret_cast<HWND>(native_window);
    if (!IsWindow(window))
        return false;
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    BringWindowToTop(window);
    return SetForegroundWindow(window) != 0;
}

}  // namespace platform
