#pragma once

namespace platform {

// Keeps the audio libraries under the audio system from writing to standard error while they
// probe for devices: no ALSA line for each missing card, no sound server started or asked for
// when none runs, no line for each failed attempt to reach one. The devices found stay the same.
// Call once, before the audio system is initialised and before other threads exist (it changes
// the process environment). Does nothing on systems whose audio libraries stay quiet.
void quiet_audio_libraries();

}  // namespace platform
