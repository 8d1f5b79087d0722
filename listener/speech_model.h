#pragma once

#include <filesystem>
#include <string>

#include "core/error_box.h"
#include "listener/vosk_api.h"

namespace listener {

// The speech model, loaded once at start and kept for the whole run; nullptr until then.
VoskModel* model();

// The program that checks model folders in a child process (model_check.h): the program's own
// executable. Until one is set, models are not checked (the loader's own tests).
void set_model_check_program(std::filesystem::path program);

// Starts the check of the model folder `model` (MODEL_PATH once the paths are set) in the
// background, so that it runs beside the rest of the start-up; initialize_vosk_model waits for
// its verdict. UI thread, before initialize_vosk_model.
void start_model_check(const std::filesystem::path& model);

// Loads the model from MODEL_PATH. Logs and returns false when the folder is missing, the library
// cannot load it or the check found it unusable.
bool initialize_vosk_model();

// Why the model found at start cannot be used (the check's words), or empty.
std::string model_problem();

// Before a recognizer is made at a start of listening: checks the model folder again when its
// files changed since the last check, and remembers the verdict. False, with the reason in
// `problem`, when the model cannot be used. The listener worker's thread.
bool model_still_usable(std::string& problem);

// The "Model Error" box for a model folder that is there but cannot be used. UI thread.
void show_unusable_model_box(const std::string& problem, core::BoxOrigin origin);

// Whether `model` has `word` (one word, lower case) in its vocabulary: a grammar phrase with a
// word it lacks can never be recognised.
bool model_knows_word(VoskModel* model, const std::string& word);

}  // namespace listener
