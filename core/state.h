#pragma once

// The program's constants and its process-wide shared state. Every value has a fixed set of
// writers (see docs/architecture.md). Flags and numeric settings are atomics; maps and texts
// that other threads read are published as whole immutable values.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/ordered_map.h"
#include "core/published.h"

namespace core {

inline constexpr const char* APP_VERSION = "1.0.4";
inline constexpr const char* APP_VARIANT = "x64";
inline constexpr const char* separator = ",";
inline constexpr const char* separator_concurrent = "<||>";
inline constexpr int UPDATE_RECHECK_DAYS = 10;
inline constexpr const char* NO_PROFILE = "NO PROFILE";
inline constexpr const char* AUDIO_LIBRARY_NAME = "PortAudio";

// https://<update host>/brenvale/update-check; the host is a build setting.
std::string UPDATE_CHECK_URL();
// https://<update host>/brenvale/
std::string HOME_PAGE_URL();

// Resource paths, computed once at start from the program's own folder.
struct Paths {
    std::filesystem::path resource_dir;
    std::filesystem::path model_descriptor;  // config/model.ini
    std::string MODEL_NAME;
    std::filesystem::path MODEL_PATH;          // model/<MODEL_NAME>
    std::filesystem::path PROFILES_FILE_PATH;  // config/profiles.ini
    std::filesystem::path SETTINGS_FILE_PATH;  // config/settings.json
    std::filesystem::path OPTIONS_FILE_PATH;   // config/options.json
    std::filesystem::path ASSETS_PATH;         // assets
    std::filesystem::path ADDONS_PATH;         // addons
    std::filesystem::path TOS_FOLDER_PATH;     // tos_versions
};

// Fills every path relative to resource_dir; MODEL_NAME/MODEL_PATH stay empty until the model
// descriptor is read.
Paths make_paths(const std::filesystem::path& resource_dir);

// MODEL_NAME from the descriptor's whole text: everything after the first "=", trimmed.
// nullopt when the text holds no "=".
std::optional<std::string> model_name_from_descriptor(const std::string& text);

// What the model descriptor (config/model.ini) says. `folder` is the model folder it names, in
// the resource folder's model/ folder (an absolute name stands for itself).
struct ModelDescriptor {
    enum class Status { ok, unreadable, no_equals_sign };
    Status status = Status::unreadable;
    std::string name;
    std::filesystem::path folder;
};
ModelDescriptor read_model_descriptor(const Paths& p);

// The paths in force. Set once during set-up, before any other thread starts.
const Paths& paths();
void set_paths(Paths p);

// --- Shared state -------------------------------------------------------------------------------

// Initial values of the six persisted values; the settings file's table of keys (settings.cpp)
// puts them back, and start-up begins with them.
namespace initial {
inline constexpr std::optional<int> MIC_INDEX = std::nullopt;
inline constexpr int frames_per_buffer = 4096;
inline constexpr double DEBOUNCE_TIME = 1.0;
inline constexpr const char* ACTIVE_PROFILE_NAME = NO_PROFILE;
inline constexpr const char* TOS_ACCEPTED_VERSION = "0.0";
inline constexpr std::int64_t UPDATE_POSTPONED = 0;
}  // namespace initial

extern std::atomic<std::optional<int>> MIC_INDEX;
extern std::atomic<int> frames_per_buffer;
extern std::atomic<double> DEBOUNCE_TIME;
extern Published<std::string> ACTIVE_PROFILE_NAME;
extern Published<ProfileSet> MACROS_DATA;
extern Published<KeywordMap> KEYWORD_MAP;
extern Published<std::string> GRAMMAR_STRING;
extern std::atomic<bool> is_listening;
extern std::atomic<bool> listening_is_paused;
extern std::atomic<bool> cancel_command_signal;
extern Published<std::string> TOS_ACCEPTED_VERSION;
extern std::atomic<std::int64_t> UPDATE_POSTPONED;
// Set while the main window exists; posts aimed at its widgets are skipped otherwise.
extern std::atomic<bool> main_window_exists;

// Puts every shared value back to its initial value, the options to their defaults (start-up,
// and between tests).
void reset_state();

}  // namespace core
