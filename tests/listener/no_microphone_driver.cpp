// Drives the listener where the audio system finds no input device at all, for
// listener_e2e_test.cpp. PortAudio reads its device list once, in Pa_Initialize, so this runs as a
// process of its own that the test starts with an audio environment holding no device:
//   no_microphone_driver MODEL_DIR
// It starts the program's way (model, default microphone), then presses the Start/Stop button
// twice, and prints, besides the program's own log lines (on standard output as always):
//   @button <listening|stopping|idle> <ms>   each button change, ms since the driver started
//   @pressed <ms>                            each press of the button
//   @worker-ended <yes|no>                   after each press, once its start was refused
//   @is-listening <0|1>
//   @done                                    at the end; exit status 0 unless set-up failed
#include <portaudio.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/standard_output.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::pump_until;

const Clock::time_point g_start = Clock::now();

long long ms_since_start() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
}

// In order with the program's own lines, which go through its standard output writer.
void say(const std::string& line) {
    core::print_to_standard_output(line);
}

// Ends with `status` once every line is out.
int finish(int status) {
    core::flush_standard_output(10s);
    return status;
}

const char* state_name(listener::ButtonState state) {
    switch (state) {
        case listener::ButtonState::idle:
            return "idle";
        case listener::ButtonState::listening:
            return "listening";
        case listener::ButtonState::stopping:
            return "stopping";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: no_microphone_driver MODEL_DIR\n");
        return 2;
    }
    QCoreApplication qt_app(argc, argv);
    vosk_set_log_level(-1);
    if (Pa_Initialize() != paNoError) {
        say("@setup-failed Pa_Initialize");
        return finish(2);
    }
    core::reset_state();
    const std::filesystem::path model = argv[1];
    core::Paths paths = core::make_paths(model.parent_path());
    paths.MODEL_NAME = model.filename().string();
    paths.MODEL_PATH = model;
    core::set_paths(paths);
    if (!listener::initialize_vosk_model()) {
        say("@setup-failed model");
        return finish(2);
    }
    listener::initialize_default_mic();

    std::atomic<listener::ButtonState> button{listener::ButtonState::idle};
    listener::set_button_view([&](listener::ButtonState state) {
        button = state;
        say(std::string("@button ") + state_name(state) + " " + std::to_string(ms_since_start()));
    });
    std::optional<testing_support::LogCapture> log;
    log.emplace();
    core::KeywordMap keywords;
    keywords.set("jump", "j");
    core::KEYWORD_MAP.store(keywords);
    core::main_window_exists = true;

    // Each press is refused at once: no microphone, so no worker and no button change.
    for (int press = 1; press <= 2; ++press) {
        say("@pressed " + std::to_string(ms_since_start()));
        listener::toggle_listening();
        pump_until(
            [&] {
                return log->count_line("ERROR: No microphone index is set. Cannot start stream.") >=
                       press;
            },
            20s);
        say(std::string("@worker-ended ") + (listener::wait_for_worker_end(10s) ? "yes" : "no"));
        say(std::string("@is-listening ") + (core::is_listening ? "1" : "0"));
        // Whatever the press set going has had more than the button's 200 ms to show.
        pump_until([] { return false; }, 500ms);
    }

    log.reset();
    listener::set_button_view(nullptr);
    Pa_Terminate();
    say("@done");
    return finish(0);
}
