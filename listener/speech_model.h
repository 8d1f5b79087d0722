#pragma once

#include "listener/vosk_api.h"

namespace listener {

// The speech model, loaded once at start and kept for the whole run; nullptr until then.
VoskModel* model();

// Loads the model from MODEL_PATH. Logs and returns false when the folder is missing or the
// library cannot load it.
bool initialize_vosk_model();

}  // namespace listener
