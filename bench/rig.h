#pragma once

// The parts of the test rig a benchmark starts in its own process: an X server on a display of
// its own, and the environment that points the audio system at a virtual microphone
// (tests/rig/vmic.sh) that the benchmark runs.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace bench {

// Starts Xvfb on a free display (it picks one and says which: -displayfd), with autorepeat far
// off so that a held key never repeats, and makes it this process's DISPLAY; its name (":N").
inline std::string start_own_display(std::unique_ptr<testing_support::RunningProgram>& xvfb) {
    using namespace std::chrono_literals;
    xvfb = std::make_unique<testing_support::RunningProgram>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp", "-noreset", "-ardelay", "3000", "-arinterval", "500"});
    if (!xvfb->wait_for_output("\n", 20s))
        throw std::runtime_error("Xvfb did not start: " + xvfb->errors());
    std::string number = xvfb->output();
    number.erase(number.find_last_not_of("\n ") + 1);
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    return display;
}

// Points this process, and the programs it starts from now on, at the virtual microphone of
// RIG_DIR (vmic.sh start RIG_DIR).
inline void use_virtual_microphone(const std::filesystem::path& rig) {
    const std::filesystem::path pulse = rig / "pulse";
    setenv("ALSA_CONFIG_PATH", (pulse / "asound.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (pulse / "native").string()).c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (pulse / "client.conf").c_str(), 1);
    setenv("PULSE_COOKIE", (pulse / "cookie").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

}  // namespace bench
