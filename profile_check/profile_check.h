#pragma once

// The profile check: every mistake in the profiles file that would only show when a keyword is
// spoken, or never, told when the file is loaded. It changes nothing of what loads.
//
// Findings, one warning line each, naming the profile (or the section an entry is written in),
// the line in the profiles file and the keyword, and saying how to fix it:
//   - a step running the command would reject (an unknown key name, a malformed hold, wait,
//     repeat or addon step, an empty step), found by walking the command's tree as the profiles
//     were read, by the executor's own rules (macro/dry_run.h), so the check and the executor
//     cannot disagree;
//   - an addon step whose addon cannot be set up (no folder, no init.ini, no run_cmd);
//   - a keyword with a word the speech model does not know: it can never be heard;
//   - a keyword that can never fire because an earlier keyword of the profile matches inside it;
//   - two keywords of a profile that sound alike (espeak-ng's phonemes);
//   - a window rule (options.json's "window_profiles") naming a profile the file does not have.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "profiles/profiles_file.h"

namespace profile_check {

// Two keywords sound alike when the phonemes of the words they differ in are at most this far
// apart (phonetic_distance: edits over the longer one's length).
inline constexpr double kSoundAlikeDistance = 0.2;

struct CheckOptions {
    // Where addon steps find their addons.
    std::filesystem::path addons_dir;
    // Whether the speech model knows a word; empty leaves the words unchecked.
    std::function<bool(const std::string& word)> knows_word;
    // The phonemes of one word; empty, or nullopt for a word, means there is nothing to compare
    // by sound: the check then says so once and skips that finding.
    std::function<std::optional<std::string>(const std::string& keyword)> phonemes;
    // The window rules in force: each one that names a profile the profiles do not hold gets a
    // warning, "⚠️ [window_profiles] rule 2, 'spacetrader.exe': ...", numbered from 1.
    std::vector<core::WindowProfileRule> window_rules;
};

struct CheckReport {
    std::vector<std::string> warnings;  // one line per finding
    // "Profile check: 3 warnings in 2 profiles", "... in 1 profile and 1 window rule"; empty
    // when there is no finding.
    std::string summary;
    // Set when the keywords could not be compared by sound, saying why.
    std::optional<std::string> note;

    // The lines to show: the note, the warnings and the summary, in that order.
    std::vector<std::string> lines() const;
};

CheckReport check_profiles(const profiles::ProfilesRead& read, const CheckOptions& options);

// The phonemes of espeak-ng, or an empty function when the build has no libespeak-ng.
std::function<std::optional<std::string>(const std::string&)> espeak_phonemes();

}  // namespace profile_check
