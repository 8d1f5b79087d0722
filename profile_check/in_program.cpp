#include "profile_check/in_program.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "core/state.h"
#include "listener/speech_model.h"
#include "profile_check/profile_check.h"

namespace profile_check {

namespace {

std::mutex g_one_at_a_time;
std::atomic<bool> g_note_told{false};

// A listener that is still closing after a reload gets this long to say so before the report
// comes anyway.
constexpr auto kLinesDonePatience = std::chrono::seconds(10);

void check_and_log(const profiles::ProfilesRead& read, const std::shared_future<void>& lines_done) {
    std::lock_guard lock(g_one_at_a_time);
    CheckOptions options;
    options.addons_dir = core::paths().ADDONS_PATH;
    if (VoskModel* model = listener::model()) {
        options.knows_word = [model](const std::string& word) {
            return listener::model_knows_word(model, word);
        };
    }
    options.phonemes = espeak_phonemes();
    options.window_rules = core::options()->window_profiles;
    CheckReport report = check_profiles(read, options);
    if (report.note && g_note_told.exchange(true))
        report.note.reset();
    // The report comes as one block after the reload's own lines, never among the lines of the
    // listener it restarted.
    if (lines_done.valid())
        lines_done.wait_for(kLinesDonePatience);
    core::LogBlock block;
    for (const std::string& line : report.lines())
        core::print_to_ui(line);
}

}  // namespace

void start_profile_check(profiles::ProfilesRead read, std::shared_future<void> lines_done) {
    try {
        std::thread([read = std::move(read), lines_done = std::move(lines_done)] {
            try {
                check_and_log(read, lines_done);
            } catch (const std::exception& e) {
                core::print_to_ui(std::string("Profile check failed: ") + e.what());
            }
        }).detach();
    } catch (const std::exception& e) {
        core::print_to_ui(std::string("Profile check failed: ") + e.what());
    }
}

}  // namespace profile_check
