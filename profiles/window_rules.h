#pragma once

// Which profile a window that comes to the front calls for.

#include <span>
#include <string>

#include "core/options.h"
#include "platform/focused_window.h"

namespace profiles {

// A rule of the per-window profiles (options.json's "window_profiles"): a window whose program,
// class or title contains `match` makes `profile` the active profile.
using WindowRule = core::WindowProfileRule;

// The first rule whose match text is contained, ignoring case, in the window's program, either of
// its class names, or its title; nullptr when none is. Case is ignored by full Unicode
// lower-casing (core::to_lower) of both sides, with the final sigma taken as a sigma. The
// program's own windows match no rule; a rule whose match text is empty or only white space
// matches no window.
const WindowRule* rule_for_window(std::span<const WindowRule> rules,
                                  const platform::FocusedWindow& window);

}  // namespace profiles
