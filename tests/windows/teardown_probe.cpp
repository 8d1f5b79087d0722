// A library that says when its teardown runs: its detach code and a static object's destructor
// each write a line to standard output. The ending of the process must run neither.
#include <windows.h>

namespace {

void say(const char* line, DWORD size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, size, &written, nullptr);
}

struct SaysWhenDestroyed {
    ~SaysWhenDestroyed() { say("static destructor\n", 18); }
};
SaysWhenDestroyed g_object;

}  // namespace

extern "C" __declspec(dllexport) int teardown_probe_loaded() {
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH)
        say("process detach\n", 15);
    return TRUE;
}
