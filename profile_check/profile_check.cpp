#include "profile_check/profile_check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.h"
#include "macro/dry_run.h"
#include "macro/keyword_commands.h"
#include "platform/key_names.h"
#include "profile_check/phonetics.h"

namespace profile_check {

namespace {

std::string in_quotes(const std::string& text) {
    return "'" + text + "'";
}

// Whether the parentheses of a command pair up.
bool parentheses_pair_up(const std::string& command) {
    int depth = 0;
    for (char c : command) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Rejected at once, so ")(" fails although it has as many opening as closing
            // parentheses.
            if (depth == 0)
                return false;
            --depth;
        }
    }
    return depth == 0;
}

// The known key name nearest to `name`, when one is near enough to be what was meant.
std::optional<std::string> nearest_key_name(const std::string& name) {
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    auto consider = [&](std::string_view known) {
        const std::size_t distance = edit_distance(name, std::string(known));
        // A tie keeps the earlier candidate, so names from the key table win over aliases at the
        // same distance.
        if (!best || distance < best_distance) {
            best = std::string(known);
            best_distance = distance;
        }
    };
    for (const platform::KeyDef& key : platform::key_table())
        consider(key.name);
    for (const platform::KeyAlias& alias : platform::key_aliases())
        consider(alias.alias);
    // At most two edits, and fewer than the name has characters.
    if (!best || best_distance > 2 || best_distance >= name.size())
        return std::nullopt;
    return best;
}

// How to write a step that the executor rejected, by its form.
std::string how_to_write(const std::string& step) {
    auto starts = [&](const char* prefix) { return step.rfind(prefix, 0) == 0; };
    if (starts("hold:"))
        return "write hold:SECONDS:KEY+KEY";
    if (starts("wait:"))
        return "write wait:SECONDS";
    if (starts("repeat:"))
        return "write repeat:COUNT:DELAY:LAST DELAY:(STEPS)";
    if (starts("addon:"))
        return "put the addon's folder, with an init.ini that sets run_cmd and run_target, into "
               "the addons folder, or fix the name";
    return "fix the step";
}

// Words one dry-run failure for the user, with advice on mending it. When the parentheses do not
// pair up, that is given as the cause in place of a key suggestion or the step's syntax.
std::string failure_text(const macro::DryRunFailure& failure, bool pairs_up) {
    const std::string unpaired = "the parentheses of the command do not pair up";
    if (failure.unknown_key) {
        const std::string& name = *failure.unknown_key;
        if (!pairs_up) {
            return (name.empty() ? std::string("an empty step or key name")
                                 : in_quotes(name) + " is not a key name") +
                   ": " + unpaired;
        }
        if (name.empty())
            return "an empty step or key name: remove the extra ',' or '+'";
        if (auto near = nearest_key_name(name))
            return in_quotes(name) + " is not a key name (did you mean " + in_quotes(*near) + "?)";
        return in_quotes(name) + " is not a key name (to type it as text, write type:" + name + ")";
    }
    // A message that brings its own leading space gets no second one after the colon.
    const std::string separator = failure.message.empty() || failure.message[0] != ' ' ? " " : "";
    return in_quotes(failure.step) + " fails:" + separator + failure.message + " (" +
           (pairs_up ? how_to_write(failure.step) : unpaired) + ")";
}

// The words of a keyword, as the recognizer's grammar takes them: cut at white space.
std::vector<std::string> words_of(const std::string& keyword) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        at = keyword.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return words;
        // After the last word the search gives npos, which min turns into the end of the text. "
        // open  door" yields "open" from 1 to 5, then "door" from 7 to 11.
        const std::size_t end = std::min(keyword.find_first_of(" \t", at), keyword.size());
        words.push_back(keyword.substr(at, end - at));
        at = end;
    }
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

class Checker {
  public:
    Checker(const profiles::ProfilesRead& read, const CheckOptions& options)
        : read_(read), options_(options), dry_(options.addons_dir) {}

    CheckReport run() {
        for (const auto& [profile, keywords] : read_.profiles)
            check_profile(profile, keywords);
        check_window_rules();
        if (!report_.warnings.empty()) {
            std::string where;
            if (!labels_.empty())
                where = plural(labels_.size(), "profile", "profiles");
            if (rules_warned_ > 0) {
                where += (where.empty() ? "" : " and ") +
                         plural(rules_warned_, "window rule", "window rules");
            }
            report_.summary =
                "Profile check: " + plural(report_.warnings.size(), "warning", "warnings") +
                " in " + where;
        }
        return std::move(report_);
    }

  private:
    // A keyword with its sounds, worked out once and kept for comparison with later ones. When
    // filled, word_sounds matches words index by index, which sound_alike relies on.
    struct Keyword {
        std::string text;
        profiles::EntryPlace place;
        std::vector<std::string> words;
        // The phonemes of each word, and of all of them; empty when there is nothing to compare.
        std::vector<std::string> word_sounds;
        std::string sound;
    };

    void warn(const std::string& label, std::size_t line, const std::string& keyword,
              const std::string& text) {
        std::string warning = "⚠️ [" + label + "] line " + std::to_string(line) + ", " +
                              in_quotes(keyword) + ": " + text;
        // An entry of "General" or "DEFAULT" is checked in every profile that has it, and told
        // once.
        if (!told_.insert(warning).second)
            return;
        labels_.insert(label);
        report_.warnings.push_back(std::move(warning));
    }

    // The dry run of a keyword's command, its tree as the profiles were read (one command text
    // is walked once, however many entries share it).
    const macro::DryRunResult& dry_run(const macro::KeywordCommands* commands,
                                       const std::string& keyword, const std::string& command) {
        auto it = dry_runs_.find(command);
        if (it == dry_runs_.end()) {
            const macro::CommandPtr tree = macro::parsed_or_parse(commands, keyword, command);
            it = dry_runs_.emplace(command, dry_.run(*tree)).first;
        }
        return it->second;
    }

    // The phonemes of each word of the keyword (left empty when any word has none).
    void hear(Keyword& keyword) {
        if (!options_.phonemes) {
            no_sounds();
            return;
        }
        for (const std::string& word : keyword.words) {
            std::optional<std::string> sound = options_.phonemes(word);
            if (!sound) {
                no_sounds();
                // Sounds gathered so far are thrown away, or the keyword would be compared by only
                // some of its words.
                keyword.word_sounds.clear();
                keyword.sound.clear();
                return;
            }
            // The joined string must take its copy before the next line moves the sound away.
            keyword.sound += *sound;
            keyword.word_sounds.push_back(std::move(*sound));
        }
    }

    // The edits two phoneme strings, the longer of `longest` phonemes, may be apart and still
    // sound alike.
    static std::size_t allowed_edits(std::size_t longest) {
        // Rounds down. The small addition makes up for binary rounding: 0.29 * 100 comes out just
        // below 29 and would otherwise be cut to 28.
        return static_cast<std::size_t>(kSoundAlikeDistance * static_cast<double>(longest) + 1e-9);
    }

    // Whether two keywords sound alike: the words they differ in (the words both begin or end
    // with left out, as they sound the same in both) are at most kSoundAlikeDistance apart.
    static bool sound_alike(const Keyword& a, const Keyword& b) {
        if (a.sound.empty() || b.sound.empty())
            return false;
        // For "open left door" and "open right door", lead and tail are both 1, so only "left" and
        // "right" are compared. Over the whole phrases the shared words would make the difference
        // look smaller than it is.
        const std::size_t na = a.words.size();
        const std::size_t nb = b.words.size();
        std::size_t lead = 0;
        while (lead < na && lead < nb && a.words[lead] == b.words[lead])
            ++lead;
        std::size_t tail = 0;
        // The tail may not reach into the lead, or a word could be counted twice: for "go go" and
        // "go" the lead is 1 and the tail has to stay 0.
        while (tail < na - lead && tail < nb - lead &&
               a.words[na - 1 - tail] == b.words[nb - 1 - tail])
            ++tail;
        if (lead == 0 && tail == 0) {
            const std::size_t longest = std::max(a.sound.size(), b.sound.size());
            return within_edits(a.sound, b.sound, allowed_edits(longest));
        }
        auto rest = [&](const Keyword& k, std::size_t n) {
            std::string out;
            for (std::size_t i = lead; i < n - tail; ++i)
                out += k.word_sounds[i];
            return out;
        };
        const std::string sa = rest(a, na);
        const std::string sb = rest(b, nb);
        // One keyword is the other with words added, such as "open" and "open door", so there is
        // no pair of differing parts to measure.
        if (sa.empty() || sb.empty())
            return false;
        return within_edits(sa, sb, allowed_edits(std::max(sa.size(), sb.size())));
    }

    void no_sounds() {
        report_.note =
            "Profile check: keywords are not compared by sound (libespeak-ng is not available)";
    }

    void check_profile(const std::string& profile, const core::KeywordMap& keywords) {
        static const std::unordered_map<std::string, profiles::EntryPlace> no_places;
        auto places_it = read_.places.find(profile);
        const auto& places = places_it == read_.places.end() ? no_places : places_it->second;

        const macro::KeywordCommands* commands = read_.commands.get(profile);
        std::vector<Keyword> earlier;
        for (const auto& [keyword, command] : keywords) {
            auto place_it = places.find(keyword);
            const profiles::EntryPlace place =
                place_it == places.end() ? profiles::EntryPlace{profile, 0} : place_it->second;
            const std::string& section =
                place.section == "DEFAULT" || place.section == "General" ? place.section : profile;

            // The command, run dry.
            const bool pairs_up = parentheses_pair_up(command);
            for (const macro::DryRunFailure& failure : dry_run(commands, keyword, command).failures)
                warn(section, place.line, keyword, failure_text(failure, pairs_up));

            Keyword current{keyword, place, words_of(keyword), {}, {}};

            // The words, in the speech model.
            if (options_.knows_word) {
                for (const std::string& word : current.words) {
                    if (!options_.knows_word(word)) {
                        warn(section, place.line, keyword,
                             "can never be heard: the speech model does not know the word " +
                                 in_quotes(word) + " (use words the model knows)");
                    }
                }
            }

            hear(current);
            // Two entries of one shared section are told once, under that section.
            auto label_with = [&](const Keyword& before) -> const std::string& {
                return before.place.section == place.section ? section : profile;
            };
            // An earlier keyword inside this one fires first, every time.
            bool shadowed = false;
            for (const Keyword& before : earlier) {
                if (keyword.find(before.text) == std::string::npos)
                    continue;
                const std::string fix =
                    before.place.section == place.section
                        ? "put " + in_quotes(keyword) + " above " + in_quotes(before.text)
                        : "rename one of them";
                warn(label_with(before), place.line, keyword,
                     in_quotes(keyword) + " never fires: " + in_quotes(before.text) +
                         " comes first and matches inside it; " + fix);
                shadowed = true;
                break;
            }
            // An earlier keyword that sounds the same.
            if (!shadowed) {
                for (const Keyword& before : earlier) {
                    if (!sound_alike(before, current))
                        continue;
                    warn(label_with(before), place.line, keyword,
                         "sounds like " + in_quotes(before.text) + " (line " +
                             std::to_string(before.place.line) +
                             "), so the recognizer may take one for the other; rename one of "
                             "them");
                    break;
                }
            }
            earlier.push_back(std::move(current));
        }
    }

    // The profile that a rule naming `name` was likely meant for: one named alike but for letter
    // case, or at most two edits away (and fewer than the name has characters).
    std::optional<std::string> nearest_profile(const std::string& name) const {
        std::optional<std::string> best;
        std::size_t best_distance = 0;
        for (const auto& [profile, keywords] : read_.profiles) {
            const std::size_t distance =
                core::to_lower(profile) == core::to_lower(name) ? 0 : edit_distance(profile, name);
            if (!best || distance < best_distance) {
                best = profile;
                best_distance = distance;
            }
        }
        if (!best || best_distance > 2 || best_distance >= name.size())
            return std::nullopt;
        return best;
    }

    void check_window_rules() {
        std::size_t number = 0;
        for (const core::WindowProfileRule& rule : options_.window_rules) {
            ++number;
            if (read_.profiles.contains(rule.profile))
                continue;
            std::string warning = "⚠️ [window_profiles] rule " + std::to_string(number) + ", " +
                                  in_quotes(rule.match) + ": the profile " +
                                  in_quotes(rule.profile) +
                                  " does not exist, so the rule does nothing";
            if (auto near = nearest_profile(rule.profile))
                warning += " (did you mean " + in_quotes(*near) + "?)";
            report_.warnings.push_back(std::move(warning));
            ++rules_warned_;
        }
    }

    const profiles::ProfilesRead& read_;
    const CheckOptions& options_;
    macro::DryRun dry_;
    std::unordered_map<std::string, macro::DryRunResult> dry_runs_;
    std::set<std::string> told_;
    std::set<std::string> labels_;
    std::size_t rules_warned_ = 0;
    CheckReport report_;
};

}  // namespace

// Puts the note first and the summary last. A check with neither note nor warnings gives no lines
// at all, so it prints nothing.
std::vector<std::string> CheckReport::lines() const {
    std::vector<std::string> out;
    if (note)
        out.push_back(*note);
    out.insert(out.end(), warnings.begin(), warnings.end());
    if (!summary.empty())
        out.push_back(summary);
    return out;
}

CheckReport check_profiles(const profiles::ProfilesRead& read, const CheckOptions& options) {
    return Checker(read, options).run();
}

std::function<std::optional<std::string>(const std::string&)> espeak_phonemes() {
#ifdef BRENVALE_HAVE_ESPEAK
    return [](const std::string& keyword) { return phonemes(keyword); };
#else
    // An empty function tests as false, which makes the checker skip the comparison by sound and
    // set its note.
    return {};
#endif
}

}  // namespace profile_check
