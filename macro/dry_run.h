#pragma once

// The dry run of the profile check: a walk over a command's tree (macro/command.h) that finds
// every step running the command would reject, pressing, starting and sleeping nothing. It
// follows the executor's rules: the steps a "<cancel>" skips are not reached, a repeat block
// reaches its steps in its first pass (every pass runs the same ones), and the keyboard
// backend's rules (on a keyboard that sends nothing) say which key names it refuses.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/command.h"

namespace macro {

// One failure running the command would report.
struct DryRunFailure {
    std::string step;     // the step it happens in, its escapes resolved
    std::string message;  // the executor's own log line for it
    // Set when the failure is a key name the keyboard does not know ("" for an empty step).
    std::optional<std::string> unknown_key;
};

struct DryRunResult {
    std::vector<DryRunFailure> failures;
    // The argument lists of the addon programs running the command would start.
    std::vector<std::vector<std::string>> programs;
};

// Walks a keyword's command the way the listener runs it: each "<||>" branch as the top of a
// macro thread, then each macro thread those start (once per distinct command), in turn.
// Addons are looked for in `addons_dir`. The program's flags, services and message log are
// left alone. Safe to call from any thread.
class DryRun {
  public:
    explicit DryRun(std::filesystem::path addons_dir);
    DryRunResult run(const Command& command) const;
    // The text parsed, then walked.
    DryRunResult run(std::string_view command) const;

  private:
    std::filesystem::path addons_dir_;
};

}  // namespace macro
