/*
 * Runs the profile check on a detached thread and prints its report to the UI. The speech model,
 * the addons folder and the phoneme function are gathered there, under a lock that keeps two
 * checks from mixing their lines.
 */
#include "profile_check/in_program.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/state.h"
#include "listener/speech_model.h"
#include "profile_check/profile_check.h"

namespace profile_check {

namespace {

std::mutex g_one_at_a_time;
std::atomic<bool> g_note_told{false};

void check_and_log(const profiles::ProfilesRead& read) {
    std::lock_guard lock(g_one_at_a_time);
    CheckOptions options;
    options.addons_dir = app::paths().ADDONS_PATH;
    if (VoskModel* model = listener::model()) {
        options.knows_word = [model](const std::string& word) {
            return listener::model_knows_word(model, word);
        };
    }
    options.phonemes = espeak_phonemes();
    CheckReport report = check_profiles(read, options);
    // The flag is touched only when there is a note, so a check without one does not use up the
    // single telling.
    if (report.note && g_note_told.exchange(true))
        report.note.reset();
    for (const std::string& line : report.lines())
        app::print_to_ui(line);
}

}  // namespace

void start_profile_check(profiles::ProfilesRead read) {
    try {
        // The thread owns its copy of the profiles, as it outlives this call. An exception
        // escaping it would end the program, hence the inner try; the outer one covers a thread
        // that cannot start.
        std::thread([read = std::move(read)] {
            try {
                check_and_log(read);
            } catch (const std::exception& e) {
                app::print_to_ui(std::string("Profile check failed: ") + e.what());
            }
        }).detach();
    } catch (const std::exception& e) {
        app::print_to_ui(std::string("Profile check failed: ") + e.what());
    }
}

}  // namespace profile_check
