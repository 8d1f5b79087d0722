/*
 * Walks a parsed command and records what would fail and which addon programs would start.
 * Branches wait in a queue; each goes through top and node to the reach overload for its form, and
 * repeat blocks add their concurrent branches at the end. A failure that lets the command go on is
 * recorded at once, while a thrown Raised unwinds to the repeat block around it or to top. All
 * steps share one keyboard and one cancel flag, so a hold must lift its keys and top must clear
 * the flag.
 */
#include "macro/dry_run.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "macro/addon_runner.h"
#include "macro/parse.h"
#include "platform/keyboard_base.h"
#include "platform/virtual_clock.h"

namespace macro {

namespace {

// A keyboard under the rules every backend shares (the key table, held-key counting, chord
// clean-up) that sends nothing and does not pace.
class DryKeyboard final : public platform::KeyboardBase {
  public:
    DryKeyboard()
        : KeyboardBase({std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
                       std::make_shared<platform::VirtualClock>()) {}
    // Closes here because a virtual call from the base destructor would no longer reach this
    // class's overrides. Destructors are noexcept by default, so an escaping exception would end
    // the program.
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

// A value error on its way out of a step, with the step it came from: the repeat block around
// it reports it, or else the top of the command.
struct Raised {
    std::string step;
    std::string reason;
};

// One walk of one command.
class Walk {
  public:
    Walk(const std::filesystem::path& addons_dir, DryRunResult& result)
        : result_(result),
          launcher_{addons_dir,
                    [this](const std::vector<std::string>& args, const platform::LineCallback&) {
                        result_.programs.push_back(args);
                        return 0;
                    },
                    {}} {}

    void command(const Command& command) {
        for (const NodePtr& branch : command.branches) {
            // Top branches are queued even when their text repeats, so two equal ones report their
            // failures twice; only branches from repeat blocks are checked against seen_.
            pending_.push_back(branch);
            seen_.insert(branch->shown);
        }
        while (!pending_.empty()) {
            const NodePtr next = std::move(pending_.front());
            pending_.pop_front();
            top(*next);
        }
    }

  private:
    void fail(const std::string& step, const std::string& message,
              std::optional<std::string> unknown_key = std::nullopt) {
        result_.failures.push_back({step, message, std::move(unknown_key)});
    }

    // A failure of the keyboard, told with its message.
    void keyboard_failure(const std::string& step, const std::string& prefix) {
        // Call this only from a catch block: the bare throw rethrows the exception being handled
        // and terminates the program without one. Handlers are tried in order, so the one that
        // knows the key name comes first.
        try {
            throw;
        } catch (const platform::UnknownKeyError& e) {
            fail(step, prefix + e.what(), e.name());
        } catch (const std::exception& e) {
            fail(step, prefix + e.what());
        }
    }

    void top(const Node& branch) {
        cancel_ = false;
        try {
            node(branch, true);
        } catch (const Raised& raised) {
            fail(raised.step, " Error: Command stopped: " + raised.reason);
        }
    }

    void node(const Node& n, bool top) {
        if (!top && cancel_)
            return;
        std::visit([&](const auto& form) { reach(n, form); }, n.form);
    }

    void sleep(const Node& n, double seconds) {
        // The flag is tested first, so a bad length after a cancel goes unreported. NaN needs its
        // own test because NaN < 0 is false.
        if (cancel_)
            return;
        if (std::isnan(seconds))
            throw Raised{n.step, "sleep length must be a number"};
        if (seconds < 0)
            throw Raised{n.step, "sleep length must be non-negative"};
    }

    void reach(const Node&, const form::Control& f) {
        if (f.word == ControlWord::cancel)
            cancel_ = true;
    }
    void reach(const Node&, const form::Sequence& f) {
        for (const NodePtr& step : f.steps)
            node(*step, false);
    }
    void reach(const Node&, const form::Type&) {}
    void reach(const Node& n, const form::Wait& f) { sleep(n, f.seconds); }
    // A rejected step is recorded and the next one is still walked; a malformed one throws and
    // leaves the rest of its sequence unwalked.
    void reach(const Node& n, const form::Rejected& f) { fail(n.step, f.message); }
    void reach(const Node& n, const form::Malformed& f) { throw Raised{n.step, f.reason}; }

    void reach(const Node& n, const form::Hold& f) {
        std::vector<std::string> down;
        try {
            // If the second of three keys is refused, the third is not tried, the duration is not
            // checked, and the first is lifted again.
            for (const std::string& key : f.keys) {
                try {
                    keyboard_.key_down(key);
                } catch (...) {
                    keyboard_failure(n.step, " Error pressing down key '" + key + "': ");
                    break;
                }
                down.push_back(key);
            }
            if (down.size() == f.keys.size())
                sleep(n, f.seconds);
        } catch (...) {
            lift(down);
            throw;
        }
        lift(down);
    }

    void lift(const std::vector<std::string>& down) {
        for (auto it = down.rbegin(); it != down.rend(); ++it)
            keyboard_.key_up(*it);
    }

    void reach(const Node& n, const form::Keys& f) {
        try {
            if (f.names.size() > 1) {
                keyboard_.chord(f.names);
            } else {
                // There is at least one name, as key_names gives one empty name even for empty
                // text; front() relies on that.
                keyboard_.press(f.names.front());
            }
        } catch (...) {
            keyboard_failure(n.step, " An error occurred during key press: ");
        }
    }

    void reach(const Node& n, const form::Addon& f) {
        // The runner's own lines; the last one says why it could not start the addon. The
        // launcher starts nothing and says 0: anything else is the runner's refusal.
        std::string last_line;
        const int status = handle_addon_command(f.name, f.args, launcher_,
                                                [&](const std::string& line) { last_line = line; });
        if (status != 0)
            fail(n.step, last_line);
    }

    // A repeat block reads each delay where it uses it.
    void delay(const Node& n, const Seconds& s) {
        // An unparsable delay raises even after a cancel, since it is tested before sleep looks at
        // the flag; a negative one does not.
        if (!s.ok())
            throw Raised{n.step, s.error};
        sleep(n, s.value);
    }

    void reach(const Node& n, const form::Repeat& f) {
        // With a count of 0 no pass runs, so unknown keys or bad delays inside the block are not
        // failures.
        if (f.count <= 0)
            return;
        try {
            if (cancel_)
                return;
            if (!f.branches.empty()) {
                for (const NodePtr& branch : f.branches) {
                    if (seen_.insert(branch->shown).second)
                        pending_.push_back(branch);
                }
            } else {
                for (const NodePtr& item : f.items) {
                    if (cancel_)
                        return;
                    node(*item, false);
                    delay(n, f.delay);
                }
            }
            // With concurrent branches this is the only delay the block reads; the other is part
            // of each branch's own repeat text and is checked there.
            delay(n, f.last_delay);
        } catch (const Raised& raised) {
            // Reported under the block's own step, not raised.step, and the walk goes on after the
            // block.
            fail(n.step, std::string(kRepeatError) + raised.reason);
        }
    }

    DryRunResult& result_;
    const AddonLauncher launcher_;
    DryKeyboard keyboard_;
    bool cancel_ = false;
    std::deque<NodePtr> pending_;
    std::set<std::string> seen_;
};

}  // namespace

DryRun::DryRun(std::filesystem::path addons_dir) : addons_dir_(std::move(addons_dir)) {}

DryRunResult DryRun::run(const Command& command) const {
    DryRunResult result;
    Walk(addons_dir_, result).command(command);
    return result;
}

DryRunResult DryRun::run(std::string_view command) const {
    return run(parse(command));
}

}  // namespace macro
