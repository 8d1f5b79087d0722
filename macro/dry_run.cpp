#include "macro/dry_run.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <utility>

#include "core/services.h"
#include "core/state.h"
#include "macro/command_split.h"
#include "macro/executor.h"
#include "platform/keyboard_base.h"
#include "platform/virtual_clock.h"

namespace macro {

namespace {

// A keyboard under the rules every backend shares (the key table, held-key counting, chord
// clean-up) that sends nothing and does not pace.
class DryKeyboard final : public platform::KeyboardBase {
  public:
    explicit DryKeyboard(std::shared_ptr<platform::Clock> clock)
        : KeyboardBase({std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
                       std::move(clock)) {}
    ~DryKeyboard() override {
        try {
            close();
        } catch (const platform::KeyboardError&) {
            // Nothing was sent; nothing can fail to come up.
        }
    }

  protected:
    void send_key(const platform::KeyDef&, const std::string&, bool) override {}
    void type_char(char32_t, platform::Clock::duration) override {}
};

// Macro threads a dry command starts, at most this many: enough for any command a person
// writes, and a bound for one that starts threads that start threads.
constexpr std::size_t kMostThreads = 256;

}  // namespace

DryRun::DryRun(std::filesystem::path addons_dir) : addons_dir_(std::move(addons_dir)) {}

DryRunResult DryRun::run(const std::string& command) {
    DryRunResult result;
    std::deque<std::string> pending;
    for (auto& branch : command_str_split(command, app::separator_concurrent))
        pending.push_back(std::move(branch));
    std::set<std::string> seen(pending.begin(), pending.end());

    auto clock = std::make_shared<platform::VirtualClock>();
    app::Services services;
    services.clock = clock;
    services.keyboard = std::make_shared<DryKeyboard>(clock);
    services.start_macro_thread = [&](std::string thread_command) {
        if (seen.size() < kMostThreads && seen.insert(thread_command).second)
            pending.push_back(std::move(thread_command));
    };
    services.stop_listening = [] {};
    services.run_process = [&](const std::vector<std::string>& args,
                               const platform::LineCallback&) {
        result.programs.push_back(args);
        return 0;
    };

    std::atomic<bool> cancel{false};
    std::atomic<bool> paused{false};
    Surroundings where;
    where.services = std::make_shared<const app::Services>(std::move(services));
    where.cancel = &cancel;
    where.paused = &paused;
    where.log = [](const std::string&) {};
    where.on_failure = [&](const std::string& step, const std::string& message,
                           std::exception_ptr cause) {
        DryRunFailure failure{step, message, std::nullopt};
        if (cause) {
            try {
                std::rethrow_exception(cause);
            } catch (const platform::UnknownKeyError& e) {
                failure.unknown_key = e.name();
            } catch (...) {
                // Any other failure is told by its message.
            }
        }
        result.failures.push_back(std::move(failure));
    };
    where.addons_dir = addons_dir_;
    where.dry = true;

    while (!pending.empty()) {
        const std::string next = std::move(pending.front());
        pending.pop_front();
        macro_keypress(where, next, Call::top);
    }
    return result;
}

}  // namespace macro
