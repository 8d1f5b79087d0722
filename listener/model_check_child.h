#pragma once

// The child's side of the speech model check (model_check.h): `brenvale-model-check MODEL_DIR`
// loads the model, makes a grammar recognizer and decodes half a second of silence, printing one
// marker line after each step; exit status 0 when all went through. It links libvosk and nothing
// more, so that it starts in a few milliseconds.

#include <filesystem>
#include <string_view>

namespace listener::model_check_markers {

// Each on a line of its own on standard output: "@model-check <step>".
inline constexpr std::string_view kMarker = "@model-check ";
inline constexpr std::string_view kLoaded = "loaded";
inline constexpr std::string_view kLoadFailed = "load-failed";
inline constexpr std::string_view kRecognizer = "recognizer";
inline constexpr std::string_view kRecognizerFailed = "recognizer-failed";
inline constexpr std::string_view kDecoded = "decoded";
inline constexpr std::string_view kUsable = "usable";

}  // namespace listener::model_check_markers

namespace listener {

// Checks `model` as above; returns the exit status.
int run_model_check(const std::filesystem::path& model);

}  // namespace listener
