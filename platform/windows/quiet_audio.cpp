#include "platform/quiet_audio.h"

namespace platform {

// The Windows audio APIs write nothing to standard error while devices are probed.
void quiet_audio_libraries() {}

}  // namespace platform
