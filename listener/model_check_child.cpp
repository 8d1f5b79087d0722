#include "listener/model_check_child.h"

#include <cstdio>
#include <string>
#include <vector>

#include "listener/sound_source.h"
#include "listener/vosk_api.h"

namespace listener {

namespace {

using namespace model_check_markers;

// A grammar with one entry: enough to make the library build the keyword graph as the listener
// has it built. A word the model lacks is only skipped by the library (an empty grammar would
// crash it).
constexpr const char* kCheckGrammar = R"(["[unk]"])";

void mark(std::string_view step) {
    std::string line = std::string(kMarker) + std::string(step) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int run_model_check(const std::filesystem::path& model) {
    vosk_set_log_level(-1);  // the library's warnings and errors still come
    VoskModel* loaded = vosk_model_new(model.string().c_str());
    if (loaded == nullptr) {
        mark(kLoadFailed);
        return 1;
    }
    mark(kLoaded);
    VoskRecognizer* recognizer =
        vosk_recognizer_new_grm(loaded, static_cast<float>(kSampleRate), kCheckGrammar);
    if (recognizer == nullptr) {
        mark(kRecognizerFailed);
        return 1;
    }
    mark(kRecognizer);
    const std::vector<char> silence(static_cast<std::size_t>(kSampleRate), '\0');  // 0.5 s
    vosk_recognizer_accept_waveform(recognizer, silence.data(), static_cast<int>(silence.size()));
    vosk_recognizer_final_result(recognizer);
    mark(kDecoded);
    vosk_recognizer_free(recognizer);
    vosk_model_free(loaded);
    mark(kUsable);
    return 0;
}

}  // namespace listener
