#pragma once
// The rig slot a test runs in (tests/rig/in_slot.sh sets it up; tests/rig/slots.cmake says how).

#include <cstdlib>
#include <filesystem>

namespace testing_support {

// The rig folder of the slot's virtual microphone (vmic.sh, speak.sh --mic take it); empty when
// the test was not started in a slot with the microphone.
inline std::filesystem::path vmic_dir() {
    const char* dir = std::getenv("BRENVALE_VMIC_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace testing_support
