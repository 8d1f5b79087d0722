// The macro executor, on any bytes as one command, parsed and run the way a macro thread begins
// it: against
// the recording keyboard with the program's own pacing, on a virtual clock that never waits. The
// threads a repeat block starts for its concurrent branches run inline, each as a new top-level
// command, at the moment they are started. Addons are looked up in an empty addons folder, so
// an addon call reports its error and never starts a program.
//
// Every input gets a budget of virtual time and of clock calls. Once it is spent the clock says
// "<cancel>" on every later call and no more branch threads start, so a huge pause, hold or
// repeat count ends at once through the cancel path the program itself has.
//
// Rules: no exception leaves the top-level call; afterwards no key is held down by the keyboard,
// and in the event log the last event of every key that went down is its coming up; no addon
// program ran.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/macro_run.h"
#include "fuzz/scratch_folder.h"
#include "macro/executor.h"
#include "macro/parse.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using fuzz::BudgetClock;

fs::path g_folder;
std::shared_ptr<BudgetClock> g_clock;
macro::Context g_context;
int g_threads = 0;
bool g_addon_ran = false;
std::string g_input;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = fuzz::scratch_folder("executor");
    core::set_paths(core::make_paths(g_folder));
    fs::create_directories(core::paths().ADDONS_PATH);

    core::set_log_observer([](const std::string& m) {
        if (m.starts_with(" Addon("))
            g_addon_ran = true;
    });
    g_context.stop_listening = [] {};
    g_context.start_thread = [](std::function<void()> job) {
        if (g_threads >= fuzz::kThreadBudget || g_clock->spent())
            return;
        ++g_threads;
        fuzz::run_job(g_input, "(a branch thread)", job);
    };
    g_context.addons.folder = core::paths().ADDONS_PATH;
    // The log also goes to standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fuzz::broken("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input.assign(reinterpret_cast<const char*>(data), size);

    core::reset_state();
    g_clock = std::make_shared<BudgetClock>();
    auto keyboard =
        std::make_shared<testing_support::RecordingKeyboard>(platform::KeyPacing{}, g_clock);
    g_context.clock = g_clock;
    g_context.keyboard = keyboard;
    g_threads = 0;
    g_addon_ran = false;

    const macro::NodePtr tree = macro::parse_branch(g_input);
    fuzz::run_job(g_input, g_input, [&] { macro::run(g_context, *tree); });

    const std::vector<std::string> held = keyboard->keys_down();
    if (!held.empty()) {
        fuzz::broken("keys are still down after the command",
                     "input " + fuzz::shown(g_input) + "\nheld" + fuzz::event_list(held));
    }
    fuzz::check_key_events(g_input, keyboard->events());
    if (g_addon_ran)
        fuzz::broken("an addon program ran", fuzz::shown(g_input));

    g_context.keyboard.reset();
    g_context.clock.reset();
    return 0;
}
