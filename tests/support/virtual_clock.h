#pragma once

// The virtual clock of the tests is the product's own (platform/virtual_clock.h): the profile
// check runs commands dry on it.

#include "platform/virtual_clock.h"

namespace testing_support {

using VirtualClock = platform::VirtualClock;

}  // namespace testing_support
