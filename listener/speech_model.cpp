#include "listener/speech_model.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "app/log.h"
#include "app/state.h"

namespace listener {

namespace {
std::atomic<VoskModel*> g_model{nullptr};
}

VoskModel* model() {
    return g_model.load();
}

bool initialize_vosk_model() {
    const auto& p = app::paths();
    std::error_code ec;
    if (!std::filesystem::exists(p.MODEL_PATH, ec)) {
        app::print_to_ui("FATAL ERROR: Vosk model not found at path: " + p.MODEL_PATH.string());
        app::print_to_ui("Please download '" + p.MODEL_NAME +
                         "' and place it in the script folder.");
        return false;
    }
    VoskModel* loaded = vosk_model_new(p.MODEL_PATH.string().c_str());
    if (loaded == nullptr) {
        // libvosk gives no reason beyond its own (silenced) log.
        app::print_to_ui("FATAL ERROR: Could not load Vosk model: the folder " +
                         p.MODEL_PATH.string() + " is not a usable Vosk model");
        return false;
    }
    g_model.store(loaded);
    app::print_to_ui("Vosk model loaded successfully.");
    return true;
}

}  // namespace listener
