// The far end of the Windows key tests: a window that takes the focus and prints each key event
// it receives, one line each, as "press a scan 0x1e" or "release shift scan 0x2a" (the virtual
// key's name, lower case, and the scan code the event carries), and each mouse button event over
// it as "buttonpress left", "buttonrelease x1" (left, right, middle, x1, x2) or "wheel 120" (the
// wheel's turn). Prints "ready" once it has the focus and "focus" each time it gets it back; ends
// after the seconds given as its argument (default 60) or when closed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string key_name(WPARAM vk, LPARAM lparam) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return std::string(1, static_cast<char>(vk >= 'A' && vk <= 'Z' ? vk - 'A' + 'a' : vk));
    switch (vk) {
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT:
            return "shift";
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL:
            return "ctrl";
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
            return "alt";
        case VK_SPACE:
            return "space";
        case VK_RETURN:
            return "enter";
        default:
            break;
    }
    char text[64] = {};
    if (GetKeyNameTextA(static_cast<LONG>(lparam), text, sizeof text) > 0) {
        std::string name = text;
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return name;
    }
    return "vk" + std::to_string(vk);
}

void print_key(const char* what, WPARAM vk, LPARAM lparam) {
    const unsigned scan = (static_cast<unsigned long>(lparam) >> 16) & 0xffu;
    const bool extended = (static_cast<unsigned long>(lparam) >> 24) & 1u;
    std::printf("%s %s scan 0x%s%02x\n", what, key_name(vk, lparam).c_str(), extended ? "e0" : "",
                scan);
    std::fflush(stdout);
}

void print_button(const char* what, const char* button) {
    std::printf("%s %s\n", what, button);
    std::fflush(stdout);
}

const char* x_button(WPARAM wparam) {
    return HIWORD(wparam) == XBUTTON1 ? "x1" : "x2";
}

bool g_ready = false;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            print_key("press", wparam, lparam);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            print_key("release", wparam, lparam);
            return 0;
        case WM_LBUTTONDOWN:
            print_button("buttonpress", "left");
            return 0;
        case WM_LBUTTONUP:
            print_button("buttonrelease", "left");
            return 0;
        case WM_RBUTTONDOWN:
            print_button("buttonpress", "right");
            return 0;
        case WM_RBUTTONUP:
            print_button("buttonrelease", "right");
            return 0;
        case WM_MBUTTONDOWN:
            print_button("buttonpress", "middle");
            return 0;
        case WM_MBUTTONUP:
            print_button("buttonrelease", "middle");
            return 0;
        case WM_XBUTTONDOWN:
            print_button("buttonpress", x_button(wparam));
            return TRUE;
        case WM_XBUTTONUP:
            print_button("buttonrelease", x_button(wparam));
            return TRUE;
        case WM_MOUSEWHEEL:
            std::printf("wheel %d\n", GET_WHEEL_DELTA_WPARAM(wparam));
            std::fflush(stdout);
            return 0;
        case WM_SETFOCUS:
            std::printf(g_ready ? "focus\n" : "ready\n");
            std::fflush(stdout);
            g_ready = true;
            return 0;
        case WM_TIMER:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60u;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"BrenvaleKeyRecorder";
    if (RegisterClassW(&window_class) == 0)
        return 1;
    HWND window =
        CreateWindowExW(0, L"BrenvaleKeyRecorder", L"Brenvale key recorder", WS_OVERLAPPEDWINDOW,
                        700, 100, 320, 200, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);
    SetTimer(window, 1, seconds * 1000u, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
