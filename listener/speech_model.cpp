#include "listener/speech_model.h"

#include <atomic>
#include <cctype>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/published.h"
#include "core/state.h"
#include "listener/model_check.h"

namespace listener {

namespace {

std::atomic<VoskModel*> g_model{nullptr};

// A check and the files it looked at.
struct Checked {
    ModelFiles files;
    ModelVerdict verdict;
};

core::Published<std::filesystem::path> g_check_program;
// The check started at start-up, until initialize_vosk_model has its verdict. UI thread.
std::shared_future<Checked> g_first_check;
// The last check that ended; a worker replaces it when the files changed.
core::Published<Checked> g_last_check;
core::Published<std::string> g_problem;

Checked run_check(const std::filesystem::path& program, const std::filesystem::path& model) {
    Checked checked;
    checked.files = model_files(model);  // before the check: a change meanwhile calls for another
    checked.verdict = check_model_in_child(program, model);
    if (!checked.verdict.not_checked.empty()) {
        core::print_to_ui("Warning: The speech model could not be checked: " +
                          checked.verdict.not_checked);
    }
    return checked;
}

// The verdict of the check started at start-up, once it is there; usable when none was started.
ModelVerdict first_verdict() {
    if (!g_first_check.valid())
        return {};
    Checked checked = g_first_check.get();
    g_first_check = {};
    g_last_check.store(checked);
    return checked.verdict;
}

}  // namespace

VoskModel* model() {
    return g_model.load();
}

void set_model_check_program(std::filesystem::path program) {
    g_check_program.store(std::move(program));
}

void start_model_check(const std::filesystem::path& model) {
    const std::filesystem::path program = g_check_program.get();
    if (program.empty())
        return;
    auto promise = std::make_shared<std::promise<Checked>>();
    g_first_check = promise->get_future().share();
    // Detached: a start-up that ends early (a second instance) does not wait for it.
    std::thread([promise, program, model] {
        promise->set_value(run_check(program, model));
    }).detach();
}

bool initialize_vosk_model() {
    const auto& p = core::paths();
    std::error_code ec;
    if (!std::filesystem::exists(p.MODEL_PATH, ec)) {
        core::print_to_ui("FATAL ERROR: Vosk model not found at path: " + p.MODEL_PATH.string());
        core::print_to_ui("Please download '" + p.MODEL_NAME +
                          "' and place it in the script folder.");
        return false;
    }
    // The check runs in its own process meanwhile; a model the library cannot use may load here
    // and crash only when a recognizer is made on it, so it is not used before the verdict.
    VoskModel* loaded = vosk_model_new(p.MODEL_PATH.string().c_str());
    const ModelVerdict verdict = first_verdict();
    if (!verdict.usable)
        g_problem.store(verdict.problem);
    if (loaded == nullptr) {
        // libvosk gives no reason beyond its own (silenced) log; the check's words go in the box.
        core::print_to_ui("FATAL ERROR: Could not load Vosk model: the folder " +
                          p.MODEL_PATH.string() + " is not a usable Vosk model");
        return false;
    }
    if (!verdict.usable) {
        vosk_model_free(loaded);
        core::print_to_ui("FATAL ERROR: Could not load Vosk model: " + verdict.problem);
        return false;
    }
    g_model.store(loaded);
    core::print_to_ui("Vosk model loaded successfully.");
    return true;
}

std::string model_problem() {
    return g_problem.get();
}

bool model_still_usable(std::string& problem) {
    const std::filesystem::path program = g_check_program.get();
    if (program.empty())
        return true;
    const std::filesystem::path folder = core::paths().MODEL_PATH;
    auto last = g_last_check.load();
    if (model_files(folder) != last->files) {
        g_last_check.store(run_check(program, folder));
        last = g_last_check.load();
    }
    problem = last->verdict.problem;
    return last->verdict.usable;
}

void show_unusable_model_box(const std::string& problem, core::BoxOrigin origin) {
    const auto& p = core::paths();
    const std::string name = p.MODEL_NAME;
    std::string reason = problem.empty() ? "the speech library cannot load it" : problem;
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    core::show_error_box("Model Error", "The speech model '" + name + "' cannot be used.",
                         reason + ".\n\nIts folder is " + p.MODEL_PATH.string() + ". Get " + name +
                             ".zip again from https://alphacephei.com/vosk/models and unzip it "
                             "into " +
                             (p.resource_dir / "model").string() + ", replacing that folder.",
                         origin);
}

bool model_knows_word(VoskModel* model, const std::string& word) {
    return model != nullptr && vosk_model_find_word(model, word.c_str()) != -1;
}

}  // namespace listener
