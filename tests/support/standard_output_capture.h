#pragma once
// GoogleTest's capture of standard output, for lines the program writes through its standard
// output writer (core/standard_output.h), which writes them a moment after they are logged.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/standard_output.h"

namespace testing_support {

// Ends the capture begun with ::testing::internal::CaptureStdout() once the writer has written
// every line queued so far, and returns what was captured.
inline std::string captured_standard_output() {
    // A file takes every line; a minute without progress would be a fault of the writer.
    EXPECT_TRUE(core::flush_standard_output(std::chrono::minutes(1)));
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace testing_support
