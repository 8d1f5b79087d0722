// A program that holds keys through the system keyboard with a key guardian, for the Windows
// guardian's test:  guardian_probe_windows GUARDIAN MARKER
// Starts the guardian GUARDIAN, holds the left Shift key and the right mouse button down, writes
// the file MARKER and waits until it is ended (the test ends it as a crash would).

#include <windows.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>

#include "platform/key_guardian.h"
#include "platform/keyboard.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guardian_probe_windows GUARDIAN MARKER\n");
        return 2;
    }
    try {
        auto guardian = platform::start_key_guardian(argv[1]);
        std::unique_ptr<platform::Keyboard> keyboard = platform::make_system_keyboard(guardian);
        keyboard->key_down("shift");
        keyboard->key_down("mouseright");
        std::ofstream(argv[2]) << guardian->process_id() << "\n";
        Sleep(INFINITE);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "guardian_probe_windows: %s\n", e.what());
        return 1;
    }
    return 0;
}
