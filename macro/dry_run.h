#pragma once

// Running a command dry: by the executor's own rules, on a keyboard that sends nothing, a clock
// that does not wait and a process launcher that starts nothing. The profile check uses it to
// find every step that running the command would reject.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace macro {

// One failure running the command would report.
struct DryRunFailure {
    std::string step;     // the step it happened in, as the executor saw it
    std::string message;  // the executor's own log line for it
    // Set when the failure is a key name the keyboard does not know ("" for an empty step).
    std::optional<std::string> unknown_key;
};

struct DryRunResult {
    std::vector<DryRunFailure> failures;
    // The argument lists of the addon programs running the command would start.
    std::vector<std::vector<std::string>> programs;
};

// Runs a keyword's command dry, the way the listener runs it: each "<||>" branch as a top-level
// command, then each macro thread those start, in turn. Nothing is pressed, started or slept;
// the program's flags, services and message log are left alone. A repeat block runs one pass,
// since every pass runs the same steps. Addons are looked for in `addons_dir`. Safe to call from
// any thread.
class DryRun {
  public:
    explicit DryRun(std::filesystem::path addons_dir);
    DryRunResult run(const std::string& command);

  private:
    std::filesystem::path addons_dir_;
};

}  // namespace macro
