// brenvale-check [PROFILES_FILE] [MODEL_FOLDER]: the program's profile check, for editors and
// scripts. Prints the findings the program logs when it loads the profiles file; exits with 0
// when there are none, 1 when there are some, and 2 when the profiles file or the speech model
// cannot be read. Without arguments it checks the files the program beside it uses. The window
// rules come from options.json in the profiles file's folder (where the program keeps both);
// its own warnings, when it has any, come first and count as findings.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/options.h"
#include "core/standard_output.h"
#include "core/state.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "platform/process_info.h"
#include "platform/termination.h"
#include "profile_check/profile_check.h"
#include "profiles/profiles_file.h"

namespace {

constexpr int kUnreadable = 2;

// Standard output goes through the program's writer, in order with the lines the profiles
// reader logs there; standard error directly.
void say(std::FILE* to, const std::string& line) {
    if (to == stdout) {
        core::print_to_standard_output(line);
        return;
    }
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

int unreadable(const std::string& why) {
    say(stderr, "brenvale-check: " + why);
    return kUnreadable;
}

int check(int argc, char** argv) {
    platform::keep_running_on_broken_pipe();
    if (argc > 3 ||
        (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
        say(stderr, "usage: brenvale-check [PROFILES_FILE] [MODEL_FOLDER]");
        return kUnreadable;
    }
    const core::Paths p = core::make_paths(platform::executable_dir());
    const std::filesystem::path profiles_file = argc > 1 ? argv[1] : p.PROFILES_FILE_PATH;
    std::filesystem::path model_dir;
    if (argc > 2) {
        model_dir = argv[2];
    } else {
        const core::ModelDescriptor descriptor = core::read_model_descriptor(p);
        if (descriptor.status != core::ModelDescriptor::Status::ok)
            return unreadable("cannot read the model folder's name from " +
                              p.model_descriptor.string());
        model_dir = descriptor.folder;
    }

    std::string reason;
    const profiles::ProfilesRead read = profiles::read_profiles(profiles_file, reason);
    if (read.profiles.empty())
        return unreadable("no profiles to check: " + reason);

    std::error_code ec;
    if (!std::filesystem::is_directory(model_dir, ec))
        return unreadable("no speech model folder at " + model_dir.string());
    vosk_set_log_level(-1);
    VoskModel* model = vosk_model_new(model_dir.string().c_str());
    if (model == nullptr)
        return unreadable("cannot load the speech model in " + model_dir.string());

    // A missing options file has no rules and says nothing.
    const core::OptionsRead options_read =
        core::read_options_file(profiles_file.parent_path() / p.OPTIONS_FILE_PATH.filename());
    for (const std::string& warning : options_read.warnings)
        say(stdout, warning);

    profile_check::CheckOptions options;
    options.addons_dir = p.ADDONS_PATH;
    options.window_rules = options_read.options.window_profiles;
    options.knows_word = [model](const std::string& word) {
        return listener::model_knows_word(model, word);
    };
    options.phonemes = profile_check::espeak_phonemes();
    const profile_check::CheckReport report = profile_check::check_profiles(read, options);
    for (const std::string& line : report.lines())
        say(stdout, line);
    vosk_model_free(model);
    return report.warnings.empty() && options_read.warnings.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = check(argc, argv);
    // Every line is out before the end, unless nobody has read any for a minute.
    core::flush_standard_output(std::chrono::minutes(1));
    return status;
}
