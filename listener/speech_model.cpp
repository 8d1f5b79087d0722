#include "listener/speech_model.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/log.h"
#include "core/state.h"

namespace listener {

namespace {
std::atomic<VoskModel*> g_model{nullptr};

// libvosk loads a model whose keyword graph files are damaged, then crashes when a recognizer is
// built on them. Each graph file that is there must at least be an OpenFst file.
std::string damaged_graph_file(const std::filesystem::path& model_path) {
    static constexpr unsigned char kFstMagic[4] = {0xD6, 0xFD, 0xB2, 0x7E};
    for (const char* name : {"HCLr.fst", "Gr.fst"}) {
        auto file = model_path / "graph" / name;
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            continue;
        std::ifstream in(file, std::ios::binary);
        unsigned char head[4] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        if (!in || !std::equal(std::begin(head), std::end(head), std::begin(kFstMagic))) {
            return file.string();
        }
    }
    return {};
}
}  // namespace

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
    if (auto damaged = damaged_graph_file(p.MODEL_PATH); !damaged.empty()) {
        app::print_to_ui("FATAL ERROR: Could not load Vosk model: " + damaged +
                         " is damaged (not an FST file)");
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

bool model_knows_word(VoskModel* model, const std::string& word) {
    return model != nullptr && vosk_model_find_word(model, word.c_str()) != -1;
}

}  // namespace listener
