// The macro executor, on any bytes as one command, run the way a macro thread begins it: against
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
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_folder.h"
#include "macro/executor.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ten minutes of virtual time: a few thousand slices of a long pause.
constexpr platform::Clock::duration kTimeBudget = 10min;
// Enough for every realistic command of a few kilobytes (typing one character takes a handful).
constexpr std::int64_t kCallBudget = 100'000;
// Branch threads one input may start.
constexpr int kThreadBudget = 64;

// The virtual clock, counting what an input uses of it. Once the budget is spent, every call
// cancels the running commands, as a "<cancel>" would.
class BudgetClock final : public platform::Clock {
  public:
    time_point now() override {
        charge();
        return inner_->now();
    }
    void sleep_until(time_point deadline) override {
        inner_->sleep_until(deadline);
        charge();
    }

    bool spent() const { return spent_.load(); }

  private:
    void charge() {
        if (++calls_ > kCallBudget || inner_->elapsed() > kTimeBudget)
            spent_ = true;
        if (spent_.load())
            app::cancel_command_signal = true;
    }

    std::shared_ptr<test_support::VirtualClock> inner_ =
        std::make_shared<test_support::VirtualClock>();
    std::atomic<std::int64_t> calls_{0};
    std::atomic<bool> spent_{false};
};

fs::path g_folder;
std::shared_ptr<BudgetClock> g_clock;
int g_threads = 0;
bool g_addon_ran = false;
std::string g_input;

void run_top(const std::string& command) {
    try {
        macro::macro_keypress(command, macro::Call::top);
    } catch (const std::exception& e) {
        fuzz::broken("an exception left the top-level call",
                     "input " + fuzz::shown(g_input) + "\ncommand " + fuzz::shown(command) +
                         "\nexception " + fuzz::shown(e.what()));
    } catch (...) {
        fuzz::broken("an exception left the top-level call",
                     "input " + fuzz::shown(g_input) + "\ncommand " + fuzz::shown(command));
    }
}

std::string event_list(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& e : events)
        out += "\n  " + fuzz::shown(e);
    return out;
}

// The last event of every physical key that went down, by the event log alone.
void check_events(const std::vector<std::string>& events) {
    std::map<const platform::KeyDef*, std::string> last;
    for (const std::string& e : events) {
        const bool down = e.starts_with("down:");
        if (!down && !e.starts_with("up:"))
            continue;
        const std::string name = e.substr(down ? 5 : 3);
        const platform::KeyDef* key = platform::find_key(name);
        if (key == nullptr)
            fuzz::broken("the keyboard sent a key it does not know", fuzz::shown(e));
        if (down || last.contains(key))
            last[key] = e;
    }
    for (const auto& [key, e] : last) {
        if (e.starts_with("down:")) {
            fuzz::broken("a key that went down did not come up",
                         "input " + fuzz::shown(g_input) + "\nlast event " + fuzz::shown(e) +
                             "\nevents" + event_list(events));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = fuzz::scratch_folder("executor");
    app::set_paths(app::make_paths(g_folder));
    fs::create_directories(app::paths().ADDONS_PATH);

    app::set_log_observer([](const std::string& m) {
        if (m.starts_with(" Addon("))
            g_addon_ran = true;
    });
    macro::set_stop_listening_hook([] {});
    macro::set_macro_thread_starter([](std::string command) {
        if (g_threads >= kThreadBudget || g_clock->spent())
            return;
        ++g_threads;
        run_top(command);
    });
    // The log also goes to standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fuzz::broken("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input.assign(reinterpret_cast<const char*>(data), size);

    app::reset_state();
    g_clock = std::make_shared<BudgetClock>();
    auto keyboard =
        std::make_shared<test_support::RecordingKeyboard>(platform::KeyPacing{}, g_clock);
    macro::set_clock(g_clock);
    macro::set_keyboard(keyboard);
    g_threads = 0;
    g_addon_ran = false;

    run_top(g_input);

    const std::vector<std::string> held = keyboard->keys_down();
    if (!held.empty()) {
        fuzz::broken("keys are still down after the command",
                     "input " + fuzz::shown(g_input) + "\nheld" + event_list(held));
    }
    check_events(keyboard->events());
    if (g_addon_ran)
        fuzz::broken("an addon program ran", fuzz::shown(g_input));

    macro::set_keyboard(nullptr);
    macro::set_clock(nullptr);
    return 0;
}
