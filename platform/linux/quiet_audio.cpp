#include "platform/quiet_audio.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>

namespace platform {

namespace {

// libasound reports every device it cannot open (the ~100 lines of a machine without a sound
// card) through this handler; its default prints them.
extern "C" void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// libjack prints "Cannot connect to server socket" and the like through these.
extern "C" void ignore_jack_message(const char*) {}

}  // namespace

void quiet_audio_libraries() {
    // The audio system's JACK host asks libjack for a server; without this, libjack tries to
    // start one when none runs.
    setenv("JACK_NO_START_SERVER", "1", 1);
    snd_lib_error_set_handler(ignore_alsa_error);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
}

}  // namespace platform
