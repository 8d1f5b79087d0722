#include "macro/executor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/number_format.h"
#include "core/post.h"

namespace macro {

namespace {

using namespace std::chrono_literals;

constexpr platform::Clock::duration kSlice = 100ms;
// The plain pause before every step of a sequence.
constexpr platform::Clock::duration kStepPause = 100ms;
// A century: longer sleeps are cut to it, so the end of a sleep stays within the clock's range.
constexpr double kLongestSleepSeconds = 100.0 * 365 * 24 * 3600;
const std::string kComplete = " Command complete.";

// A value in a command that cannot be used. Inside a repeat block it becomes the block's error
// message; anywhere else it ends the command.
class ValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Turns a missing keyboard into a KeyboardError, so it takes the same catch paths as a key that
// fails. The reference lasts only as long as somebody holds the shared_ptr.
platform::Keyboard& backend(const std::shared_ptr<platform::Keyboard>& kb) {
    if (!kb)
        throw platform::KeyboardError("no keyboard backend is set");
    return *kb;
}

// Lifts the keys in reverse order, each even when an earlier one failed; returns the first
// failure.
std::exception_ptr release_keys(const std::shared_ptr<platform::Keyboard>& kb,
                                const std::vector<std::string>& down) {
    std::exception_ptr first_failure;
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        try {
            // The missing-keyboard check sits inside the try as well, so this function reports
            // through its return value and does not throw a key's failure. The result is null when
            // every key came up or none was down.
            backend(kb).key_up(*it);
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
    }
    return first_failure;
}

// Carries out command trees in one context.
class Runner {
  public:
    explicit Runner(const Context& context) : c_(context) {}

    void top(const Node& branch) {
        // Nothing may escape a macro thread.
        try {
            node(branch, true);
        } catch (const std::exception& e) {
            log(std::string(" Error: Command stopped: ") + e.what());
        } catch (...) {
            log(" Error: Command stopped: unknown failure");
        }
    }

    void node(const Node& n, bool top) {
        if (!top && cancelled())
            return;
        if (top)
            *c_.cancel = false;
        log(" 🎮 Executing: " + n.shown);
        const bool complete = std::visit([this](const auto& form) { return run(form); }, n.form);
        if (complete && top)
            log(kComplete);
    }

    void control(ControlWord word) {
        switch (word) {
            case ControlWord::stop:
                c_.stop_listening();
                break;
            case ControlWord::cancel:
                *c_.cancel = true;
                log(" 🫷 Attempting to cancel all previous commands...");
                break;
            case ControlWord::pause:
                *c_.paused = true;
                log(" 🙉 Paused listening. Waiting for resume command...");
                break;
            case ControlWord::resume:
                *c_.paused = false;
                log(" 🔊 Resumed listening.");
                break;
        }
    }

    void sleep(double seconds) {
        if (cancelled())
            return;
        if (std::isnan(seconds))
            throw ValueError("sleep length must be a number");
        if (seconds < 0)
            throw ValueError("sleep length must be non-negative");
        // Slices of 0.1 s, each slept up to its own deadline, so oversleeping in one slice is
        // taken back by the next instead of adding up over a long pause.
        platform::Clock& time = *c_.clock;
        const platform::Clock::time_point start = time.now();
        const platform::Clock::time_point end =
            start + platform::seconds_to_duration(std::min(seconds, kLongestSleepSeconds));
        platform::Clock::time_point slice_end = start + kSlice;
        while (slice_end < end) {
            time.sleep_until(slice_end);
            if (cancelled())
                return;
            slice_end += kSlice;
        }
        time.sleep_until(end);
    }

  private:
    bool cancelled() const { return c_.cancel->load(); }
    void log(const std::string& line) const { c_.log(line); }

    // Each form returns whether a top-level call goes on to log " Command complete.".

    bool run(const form::Control& f) {
        control(f.word);
        return false;
    }

    bool run(const form::Sequence& f) {
        // The step pause does not look at the cancel flag: a step after a cancel still waits
        // and then returns at its gate.
        for (const NodePtr& step : f.steps) {
            c_.clock->sleep_for(kStepPause);
            node(*step, false);
        }
        return true;
    }

    bool run(const form::Type& f) {
        backend(c_.keyboard).type_text(f.text, 0.06);
        return true;
    }

    bool run(const form::Hold& f) {
        const std::shared_ptr<platform::Keyboard>& kb = c_.keyboard;
        std::vector<std::string> down;
        bool all_down = true;
        std::exception_ptr failure;
        try {
            for (const auto& key : f.keys) {
                try {
                    backend(kb).key_down(key);
                } catch (const std::exception& e) {
                    log(" Error pressing down key '" + key + "': " + e.what());
                    all_down = false;
                    break;
                }
                down.push_back(key);
            }
            if (all_down)
                sleep(f.seconds);
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever happened above, every key that went down comes up again.
        std::exception_ptr release_failure = release_keys(kb, down);
        if (failure)
            std::rethrow_exception(failure);
        if (release_failure)
            std::rethrow_exception(release_failure);
        return all_down;
    }

    bool run(const form::Wait& f) {
        log(" 💤 Waiting for " + core::format_real(f.seconds) + " seconds...");
        sleep(f.seconds);
        return true;
    }

    // A repeat block reads each delay where it uses it.
    static double seconds(const Seconds& s) {
        if (!s.ok())
            throw ValueError(s.error);
        return s.value;
    }

    bool run(const form::Repeat& f) {
        try {
            for (std::int64_t pass = 0; pass < f.count; ++pass) {
                if (cancelled())
                    return false;
                if (!f.branches.empty()) {
                    for (const NodePtr& branch : f.branches)
                        start(c_, branch);
                } else {
                    for (const NodePtr& item : f.items) {
                        if (cancelled())
                            return false;
                        node(*item, false);
                        sleep(seconds(f.delay));
                    }
                }
                sleep(seconds(f.last_delay));
            }
            return true;
        } catch (const ValueError& e) {
            log(std::string(kRepeatError) + e.what());
            return false;
        }
    }

    bool run(const form::Addon& f) {
        // The runner reports its own failures; the command goes on either way.
        handle_addon_command(f.name, f.args, c_.addons, c_.log);
        return true;
    }

    bool run(const form::Keys& f) {
        try {
            if (f.names.size() > 1) {
                backend(c_.keyboard).chord(f.names);
            } else {
                backend(c_.keyboard).press(f.names.front());
            }
        } catch (const std::exception& e) {
            log(std::string(" An error occurred during key press: ") + e.what());
        }
        return true;
    }

    bool run(const form::Rejected& f) {
        log(f.message);
        return false;
    }

    bool run(const form::Malformed& f) { throw ValueError(f.reason); }

    const Context& c_;
};

}  // namespace

void clear_listening_on_ui_thread() {
    core::post_to_ui(0, [] { core::is_listening = false; });
}

void start_detached_thread(std::function<void()> job) {
    std::thread(std::move(job)).detach();
}

void run(const Context& context, const Node& branch) {
    Runner(context).top(branch);
}

void start(const Context& context, NodePtr branch) {
    try {
        context.start_thread([context, branch = std::move(branch)] { run(context, *branch); });
    } catch (const std::exception& e) {
        context.log(std::string(" Error: Could not start a macro thread: ") + e.what());
    }
}

void start(const Context& context, const Command& command) {
    for (const NodePtr& branch : command.branches)
        start(context, branch);
}

void macro_keypress(const Context& context, const std::string& keycombo_str, Call call) {
    const NodePtr node = parse_call(keycombo_str, call);
    if (call == Call::top) {
        Runner(context).top(*node);
    } else {
        Runner(context).node(*node, false);
    }
}

bool special_command_check(const Context& context, const std::string& keycombo_str) {
    const std::optional<ControlWord> word = control_word(keycombo_str);
    if (!word)
        return false;
    Runner(context).control(*word);
    return true;
}

void cancellable_sleep(const Context& context, double seconds) {
    Runner(context).sleep(seconds);
}

void type_string(const Context& context, const std::string& text_to_type, double delay) {
    backend(context.keyboard).type_text(text_to_type, delay);
}

void release_all_keys(const Context& context) {
    try {
        if (context.keyboard)
            context.keyboard->release_all();
    } catch (const std::exception& e) {
        context.log(std::string(" Error releasing keys: ") + e.what());
    }
}

void close_keyboard(const Context& context) {
    try {
        if (context.keyboard)
            context.keyboard->close();
    } catch (const std::exception& e) {
        context.log(std::string(" Error releasing keys: ") + e.what());
    }
}

}  // namespace macro
