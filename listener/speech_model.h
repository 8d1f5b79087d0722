#pragma once

#include <string>

#include "listener/vosk_api.h"

namespace listener {

// The speech model, loaded once at start and kept for the whole run; nullptr until then.
VoskModel* model();

// Loads the model from MODEL_PATH. Logs and returns false when the folder is missing or the
// library cannot load it.
bool initialize_vosk_model();

// Whether `model` has `word` (one word, lower case) in its vocabulary: a grammar phrase with a
// word it lacks can never be recognised.
bool model_knows_word(VoskModel* model, const std::string& word);

}  // namespace listener
