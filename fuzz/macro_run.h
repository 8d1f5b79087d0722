#pragma once

// What the fuzz targets that run commands share: a virtual clock with a budget, the run of one
// macro thread's job, and the check that every key that went down came up.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "fuzz/fuzz_check.h"
#include "platform/clock.h"
#include "platform/key_names.h"
#include "tests/support/virtual_clock.h"

namespace fuzz {

using namespace std::chrono_literals;

// Ten minutes of virtual time: a few thousand slices of a long pause.
inline constexpr platform::Clock::duration kTimeBudget = 10min;
// Enough for every realistic command of a few kilobytes (typing one character takes a handful).
inline constexpr std::int64_t kCallBudget = 100'000;
// Branch threads one input may start.
inline constexpr int kThreadBudget = 64;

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
            core::cancel_command_signal = true;
    }

    std::shared_ptr<testing_support::VirtualClock> inner_ =
        std::make_shared<testing_support::VirtualClock>();
    std::atomic<std::int64_t> calls_{0};
    std::atomic<bool> spent_{false};
};

// Runs a macro thread's job (a command, or a thread a repeat block starts) at once; nothing may
// escape it.
inline void run_job(const std::string& input, const std::string& command,
                    const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        broken("an exception left the top-level call", "input " + shown(input) + "\ncommand " +
                                                           shown(command) + "\nexception " +
                                                           shown(e.what()));
    } catch (...) {
        broken("an exception left the top-level call",
               "input " + shown(input) + "\ncommand " + shown(command));
    }
}

inline std::string event_list(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& e : events)
        out += "\n  " + shown(e);
    return out;
}

// The last event of every physical key that went down is its coming up, by the event log alone.
inline void check_key_events(const std::string& input, const std::vector<std::string>& events) {
    std::map<const platform::KeyDef*, std::string> last;
    for (const std::string& e : events) {
        const bool down = e.starts_with("down:");
        if (!down && !e.starts_with("up:"))
            continue;
        const std::string name = e.substr(down ? 5 : 3);
        const platform::KeyDef* key = platform::find_key(name);
        if (key == nullptr)
            broken("the keyboard sent a key it does not know", shown(e));
        if (down || last.contains(key))
            last[key] = e;
    }
    for (const auto& [key, e] : last) {
        if (e.starts_with("down:")) {
            broken("a key that went down did not come up", "input " + shown(input) +
                                                               "\nlast event " + shown(e) +
                                                               "\nevents" + event_list(events));
        }
    }
}

}  // namespace fuzz
