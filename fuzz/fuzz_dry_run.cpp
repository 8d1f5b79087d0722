// The dry run of the profile check, on any bytes as one keyword's command: the executor's rules
// on a keyboard that sends nothing, a clock that never waits and a launcher that starts nothing.
// Addons are looked up in an empty addons folder.
//
// Rules: no exception leaves the dry run; it leaves the program's flags, services and message
// log alone; it would start no addon program (there is none to start); every failure it reports
// carries the executor's message.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/services.h"
#include "core/state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_folder.h"
#include "macro/dry_run.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;
bool g_logged = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = fuzz::scratch_folder("dry-run");
    fs::create_directories(g_folder / "addons");
    core::set_log_observer([](const std::string&) { g_logged = true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    core::reset_state();
    g_logged = false;
    const auto services = core::services();

    macro::DryRunResult result;
    try {
        result = macro::DryRun(g_folder / "addons").run(input);
    } catch (const std::exception& e) {
        fuzz::broken("an exception left the dry run",
                     "input " + fuzz::shown(input) + "\nexception " + fuzz::shown(e.what()));
    } catch (...) {
        fuzz::broken("an exception left the dry run", "input " + fuzz::shown(input));
    }

    if (core::cancel_command_signal.load() || core::listening_is_paused.load() ||
        core::is_listening.load()) {
        fuzz::broken("the dry run changed the program's flags", fuzz::shown(input));
    }
    if (core::services() != services)
        fuzz::broken("the dry run changed the program's services", fuzz::shown(input));
    if (g_logged)
        fuzz::broken("the dry run wrote to the message log", fuzz::shown(input));
    if (!result.programs.empty())
        fuzz::broken("the dry run would start a program", fuzz::shown(input));
    for (const macro::DryRunFailure& failure : result.failures) {
        if (failure.message.empty())
            fuzz::broken("a failure without a message", fuzz::shown(input));
    }
    return 0;
}
