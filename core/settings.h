#pragma once

#include <string>

namespace core {

// Writes the six persisted values to SETTINGS_FILE_PATH in the settings writing form. The file is
// replaced atomically: a failure at any point leaves the previous file as it was. Failures are
// logged, never thrown.
void save_settings();

// Reads SETTINGS_FILE_PATH into the shared values, member by member; failures are logged.
void load_settings();

// Puts the six persisted values back to their initial values.
void reset_persisted_values();

// The text save_settings writes for the current shared values (line ends included).
std::string settings_file_text();

}  // namespace core
