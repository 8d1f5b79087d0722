// The parser, on any bytes as one keyword's command: the tree it makes is run as the listener
// runs it (each "<||>" branch as the top of a macro thread) against the recording keyboard with
// the program's pacing on a virtual clock, and walked by the profile check's dry run. Branch
// threads of a repeat block run inline as they start. Addons are looked up in an empty addons
// folder, so an addon call reports its error and never starts a program. The budget of the
// executor's fuzzer applies: once ten minutes of virtual time or 100 000 clock calls are spent,
// every clock call cancels, and no more branch threads start once 64 have.
//
// Rules: parsing never fails and always ends; every branch is a node, every node's text is
// trimmed, every step that will fail keeps a message, and a key step names at least one key;
// no exception leaves a run; afterwards no key is held down, and in the event log the last event
// of every key that went down is its coming up. Anything parsed either runs or is reported:
// every failure running the command logs is one the check finds; and unless the budget ran out
// or the command holds a "<cancel>" (which a thread started beside a command may leave set for
// it, depending on timing), the check finds exactly the failures running the command logs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/state.h"
#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/macro_run.h"
#include "fuzz/scratch_folder.h"
#include "macro/command.h"
#include "macro/dry_run.h"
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

fs::path g_addons;
std::string g_input;
std::shared_ptr<BudgetClock> g_clock;
int g_threads = 0;
bool g_threads_dropped = false;
std::vector<std::string> g_lines;

std::string listed(const std::set<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\n  " + fuzz::shown(line);
    return out;
}

// Every node of the tree, branch threads' trees included; whether one is a "<cancel>".
class TreeCheck {
  public:
    bool has_cancel = false;

    void node(const macro::Node& n) {
        if (core::trim(n.shown) != n.shown)
            fuzz::broken("a node's text is not trimmed",
                         "input " + fuzz::shown(g_input) + "\nnode " + fuzz::shown(n.shown));
        std::visit([&](const auto& form) { check(n, form); }, n.form);
    }

  private:
    void fails_without_message(const macro::Node& n) {
        fuzz::broken("a step that will fail has no message",
                     "input " + fuzz::shown(g_input) + "\nnode " + fuzz::shown(n.shown));
    }
    void check(const macro::Node&, const macro::form::Control& f) {
        has_cancel = has_cancel || f.word == macro::ControlWord::cancel;
    }
    void check(const macro::Node&, const macro::form::Sequence& f) {
        for (const macro::NodePtr& step : f.steps)
            node(*step);
    }
    void check(const macro::Node& n, const macro::form::Repeat& f) {
        if ((!f.delay.ok() && f.delay.error.empty()) ||
            (!f.last_delay.ok() && f.last_delay.error.empty()))
            fails_without_message(n);
        if (!f.branches.empty() && !f.items.empty())
            fuzz::broken("a repeat block has both branches and items", fuzz::shown(g_input));
        for (const macro::NodePtr& item : f.items)
            node(*item);
        for (const macro::NodePtr& branch : f.branches)
            node(*branch);
    }
    void check(const macro::Node& n, const macro::form::Rejected& f) {
        if (f.message.empty())
            fails_without_message(n);
    }
    void check(const macro::Node& n, const macro::form::Malformed& f) {
        if (f.reason.empty())
            fails_without_message(n);
    }
    void check(const macro::Node& n, const macro::form::Keys& f) {
        if (f.names.empty())
            fuzz::broken("a key step names no key",
                         "input " + fuzz::shown(g_input) + "\nnode " + fuzz::shown(n.shown));
    }
    void check(const macro::Node&, const macro::form::Type&) {}
    void check(const macro::Node&, const macro::form::Hold&) {}
    void check(const macro::Node&, const macro::form::Wait&) {}
    void check(const macro::Node&, const macro::form::Addon&) {}
};

bool is_failure_line(const std::string& line) {
    for (std::string_view start :
         {" Error", " An error occurred", " Addon error", " Could not run addon"}) {
        if (line.starts_with(start))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_addons = fuzz::scratch_folder("parse") / "addons";
    fs::create_directories(g_addons);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input.assign(reinterpret_cast<const char*>(data), size);

    macro::Command command;
    try {
        command = macro::parse(g_input);
    } catch (const std::exception& e) {
        fuzz::broken("parsing failed",
                     "input " + fuzz::shown(g_input) + "\nexception " + fuzz::shown(e.what()));
    }
    if (command.text != g_input || command.branches.empty())
        fuzz::broken("the command lost its text or its branches", fuzz::shown(g_input));
    TreeCheck tree;
    for (const macro::NodePtr& branch : command.branches) {
        if (!branch)
            fuzz::broken("a branch is no node", fuzz::shown(g_input));
        tree.node(*branch);
    }

    // Run as the listener runs it.
    core::reset_state();
    g_clock = std::make_shared<BudgetClock>();
    auto keyboard =
        std::make_shared<testing_support::RecordingKeyboard>(platform::KeyPacing{}, g_clock);
    g_threads = 0;
    g_threads_dropped = false;
    g_lines.clear();
    macro::Context context;
    context.keyboard = keyboard;
    context.clock = g_clock;
    context.log = [](const std::string& line) { g_lines.push_back(line); };
    context.stop_listening = [] {};
    context.start_thread = [](std::function<void()> job) {
        if (g_threads >= fuzz::kThreadBudget || g_clock->spent()) {
            g_threads_dropped = true;
            return;
        }
        ++g_threads;
        fuzz::run_job(g_input, "(a branch thread)", job);
    };
    context.addons.folder = g_addons;
    context.addons.run = [](const std::vector<std::string>&, const platform::LineCallback&) {
        fuzz::broken("an addon program would start", fuzz::shown(g_input));
        return 0;
    };
    for (const macro::NodePtr& branch : command.branches)
        fuzz::run_job(g_input, branch->shown, [&] { macro::run(context, *branch); });

    if (const std::vector<std::string> held = keyboard->keys_down(); !held.empty())
        fuzz::broken("keys are still down after the command", fuzz::shown(g_input));
    fuzz::check_key_events(g_input, keyboard->events());

    // Reported: what the check finds against what running logged.
    std::set<std::string> logged;
    for (const std::string& line : g_lines) {
        if (is_failure_line(line))
            logged.insert(line);
    }
    std::set<std::string> found;
    const macro::DryRunResult dry = macro::DryRun(g_addons).run(command);
    for (const macro::DryRunFailure& failure : dry.failures)
        found.insert(failure.message);
    if (!dry.programs.empty())
        fuzz::broken("the check would start a program", fuzz::shown(g_input));
    for (const std::string& line : logged) {
        if (!found.contains(line)) {
            fuzz::broken("running reports a failure the check does not find",
                         "input " + fuzz::shown(g_input) + "\nlogged" + listed(logged) + "\nfound" +
                             listed(found));
        }
    }
    const bool complete_run = !g_clock->spent() && !g_threads_dropped && !tree.has_cancel;
    if (complete_run && found != logged) {
        fuzz::broken("the check and the run disagree", "input " + fuzz::shown(g_input) +
                                                           "\nlogged" + listed(logged) + "\nfound" +
                                                           listed(found));
    }
    core::reset_state();
    return 0;
}
