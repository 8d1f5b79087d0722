/*
 * Reads, checks, compares and writes the program's options as one JSON object, driven by a single
 * table, kMembers, whose rows say how a setting is written, how it is taken from the file and how
 * a refusal is worded. On reading, text goes through parse_options into each row's take, which
 * fills an Options that starts at its defaults. One unusable member therefore costs only itself,
 * while text that cannot be parsed costs the whole set; both are reported as warnings. Writing,
 * comparing and showing go through the same rows, so they agree on one text form. fitted applies
 * the reader's limits to options that were built some other way.
 */
#include "core/options.h"

#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "core/config_file.h"
#include "core/json.h"
#include "core/number_format.h"
#include "core/text.h"
#include "platform/key_names.h"
#include "platform/utf8.h"

namespace core {

namespace {

// The fallback everywhere: returned whole when the document is unusable, read field by field when
// a single value is refused.
const Options kDefaults{};

// How a member's value found in the file is named in a warning: a plain value as it is written
// (a long text cut short), a list or an object by its kind.
std::string shown_value(const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::array:
            return "a list";
        case JsonValue::Kind::object:
            return "an object";
        case JsonValue::Kind::string:
            if (value.text.size() > 40) {
                JsonValue cut = value;
                std::size_t at = 0;
                for (int shown = 0; shown < 40 && at < cut.text.size(); ++shown) {
                    char32_t cp = 0;
                    const std::size_t length = platform::utf8_sequence(cut.text, at, &cp);
                    // A length of 0 still moves on one byte, so each round advances and at ends
                    // between characters, where the resize splits none.
                    at += length == 0 ? 1 : length;
                }
                cut.text.resize(at);
                return json::write(cut, "") + "...";
            }
            return json::write(value, "");
        default:
            return json::write(value, "");
    }
}

// Both bounds are allowed, and an integer in the file counts as well (1 gives 1.0). The finite
// test is what stops NaN, which is neither below low nor above high and which the reader's default
// dialect lets in.
std::optional<double> seconds_in(const JsonValue& value, double low, double high) {
    const std::optional<double> seconds = json::number(&value);
    if (!seconds || !std::isfinite(*seconds) || *seconds < low || *seconds > high)
        return std::nullopt;
    return seconds;
}

// Lower-cased before the lookup, so "F13" is taken as "f13". An empty text is a valid result,
// distinct from nullopt, which means refused.
std::optional<std::string> key_name_in(const JsonValue& value) {
    if (value.kind != JsonValue::Kind::string)
        return std::nullopt;
    std::string name = to_lower(value.text);
    if (!name.empty() && !is_push_to_talk_key(name))
        return std::nullopt;
    return name;
}

// The rules of "window_profiles" that are usable; `bad` gets the 1-based place of each other.
std::vector<WindowProfileRule> rules_in(const JsonValue& list, std::vector<std::size_t>& bad) {
    std::vector<WindowProfileRule> rules;
    for (std::size_t i = 0; i < list.elements.size(); ++i) {
        const JsonValue& element = list.elements[i];
        // Only an object is searched; for any other element both pointers stay null and the test
        // below counts it as bad.
        const JsonValue* match =
            element.kind == JsonValue::Kind::object ? find_member(element, "match") : nullptr;
        const JsonValue* profile =
            element.kind == JsonValue::Kind::object ? find_member(element, "profile") : nullptr;
        if (match == nullptr || profile == nullptr || match->kind != JsonValue::Kind::string ||
            profile->kind != JsonValue::Kind::string || match->text.empty() ||
            profile->text.empty()) {
            // The place is the one in the file's list, not in the result: with the second of three
            // rules unusable, rules holds two entries and bad holds 2.
            bad.push_back(i + 1);
            continue;
        }
        rules.push_back({match->text, profile->text});
    }
    return rules;
}

JsonValue rules_value(const std::vector<WindowProfileRule>& rules) {
    std::vector<JsonValue> elements;
    for (const WindowProfileRule& rule : rules)
        elements.push_back(json::object(
            {{"match", json::string(rule.match)}, {"profile", json::string(rule.profile)}}));
    return json::array(std::move(elements));
}

// One member of the file: its name, its value in `options`, how a value found in the file is
// taken (false: unusable, the member keeps its default) and what the warning says it must be.
struct OptionMember {
    // Also gives the member's key in the file, through setting_name.
    Setting setting;
    // Used for kDefaults too, to name the fallback in a warning.
    JsonValue (*value)(const Options& options);
    // Must leave options untouched when it returns false, because the caller then reports the
    // default as the value in use.
    bool (*take)(const JsonValue& found, Options& options);
    // Completes "must be ..., not ..." in the warning. Limits are spelled out here by hand, so
    // they have to change together with the constants that take checks.
    const char* must_be;
};

// The order of the rows is the order of the members in the written file, of changed_options'
// result and of the warnings about refused values. A setting without a row is neither read nor
// written, and its key in a file is reported as unknown.
const OptionMember kMembers[] = {
    {Setting::ignore_other_speech,
     [](const Options& o) { return json::boolean(o.ignore_other_speech); },
     [](const JsonValue& found, Options& o) {
         if (found.kind != JsonValue::Kind::boolean)
             return false;
         o.ignore_other_speech = found.boolean;
         return true;
     },
     "true or false"},
    {Setting::push_to_talk,
     [](const Options& o) { return json::string(push_to_talk_name(o.push_to_talk)); },
     [](const JsonValue& found, Options& o) {
         // Unlike key names, modes are matched exactly as written: "Hold" is refused.
         const auto mode = found.kind == JsonValue::Kind::string
                               ? push_to_talk_from_name(found.text)
                               : std::nullopt;
         if (!mode)
             return false;
         o.push_to_talk = *mode;
         return true;
     },
     "\"off\", \"hold\" or \"toggle\""},
    {Setting::push_to_talk_key, [](const Options& o) { return json::string(o.push_to_talk_key); },
     [](const JsonValue& found, Options& o) {
         auto name = key_name_in(found);
         if (!name)
             return false;
         o.push_to_talk_key = std::move(*name);
         return true;
     },
     "a key name (such as \"f13\", \"capslock\" or \"mouse4\") or \"\""},
    {Setting::push_to_talk_release_delay,
     [](const Options& o) { return json::real(o.push_to_talk_release_delay); },
     [](const JsonValue& found, Options& o) {
         auto seconds = seconds_in(found, kReleaseDelayMin, kReleaseDelayMax);
         if (!seconds)
             return false;
         o.push_to_talk_release_delay = *seconds;
         return true;
     },
     "a number of seconds from 0 to 2"},
    {Setting::window_profiles, [](const Options& o) { return rules_value(o.window_profiles); },
     // A list is always taken (its unusable rules are dropped and warned about apart).
     [](const JsonValue& found, Options&) { return found.kind == JsonValue::Kind::array; },
     "a list of {\"match\": TEXT, \"profile\": NAME}"},
    {Setting::key_press_time, [](const Options& o) { return json::real(o.key_press_time); },
     [](const JsonValue& found, Options& o) {
         auto seconds = seconds_in(found, kKeyPressTimeMin, kKeyPressTimeMax);
         if (!seconds)
             return false;
         o.key_press_time = *seconds;
         return true;
     },
     "a number of seconds from 0.01 to 0.5"},
    {Setting::start_listening_at_launch,
     [](const Options& o) { return json::boolean(o.start_listening_at_launch); },
     [](const JsonValue& found, Options& o) {
         if (found.kind != JsonValue::Kind::boolean)
             return false;
         o.start_listening_at_launch = found.boolean;
         return true;
     },
     "true or false"},
};

// nullptr when no row has this name; upper and lower case count as different.
const OptionMember* member_named(std::string_view name) {
    for (const OptionMember& member : kMembers) {
        if (name == setting_name(member.setting))
            return &member;
    }
    return nullptr;
}

// Keys come from the file and may hold line breaks or quotes; escaping keeps the warning on one
// line.
std::string json_quoted(std::string_view name) {
    std::string out;
    append_json_string(out, name);
    return out;
}

// Places 2 give "2", places 1 and 3 give "1 and 3", places 1, 3 and 4 give "1, 3 and 4".
std::string places_text(const std::vector<std::size_t>& places) {
    std::string out;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0)
            out += i + 1 == places.size() ? " and " : ", ";
        out += std::to_string(places[i]);
    }
    return out;
}

OptionsRead file_warning(const std::string& shown_path, const std::string& reason) {
    return {kDefaults,
            {"Warning: Could not load options from " + shown_path + ": " + reason +
             ". Using defaults."}};
}

}  // namespace

// These names are what the file holds, so renaming one makes existing files fail to match it.
const char* push_to_talk_name(PushToTalk mode) {
    switch (mode) {
        case PushToTalk::off:
            return "off";
        case PushToTalk::hold:
            return "hold";
        case PushToTalk::toggle:
            return "toggle";
    }
    return "off";
}

// Tries each mode's own name, so the spellings live in one place; a new mode must join this list
// to be readable.
std::optional<PushToTalk> push_to_talk_from_name(std::string_view name) {
    for (PushToTalk mode : {PushToTalk::off, PushToTalk::hold, PushToTalk::toggle}) {
        if (name == push_to_talk_name(mode))
            return mode;
    }
    return std::nullopt;
}

// The empty name is not handled here: key_name_in and fitted let it through before they ask.
bool is_push_to_talk_key(std::string_view name) {
    // A step of the wheel is no key that can be held: it cannot serve push-to-talk.
    const platform::KeyDef* key = platform::find_key(name);
    return key != nullptr && !platform::is_wheel(*key);
}

std::vector<Setting> changed_options(const Options& a, const Options& b) {
    std::vector<Setting> changed;
    for (const OptionMember& member : kMembers) {
        const JsonValue value_a = member.value(a);
        const JsonValue value_b = member.value(b);
        // Compared in the file's form: reals by the text that reads back to them, so 0.0 and
        // -0.0 differ as their files do.
        if (json::write(value_a, "") != json::write(value_b, ""))
            changed.push_back(member.setting);
    }
    return changed;
}

// Text comes out in its JSON form, so a key name is shown in quotes; rules are only counted, as in
// "1 rule" or "3 rules".
std::string shown_option(const Options& options, Setting member) {
    if (member == Setting::window_profiles) {
        const std::size_t count = options.window_profiles.size();
        return std::to_string(count) + (count == 1 ? " rule" : " rules");
    }
    for (const OptionMember& row : kMembers) {
        if (row.setting == member)
            return json::write(row.value(options), "");
    }
    return "";
}

OptionsRead parse_options(std::string_view text, const std::string& shown_path) {
    JsonValue doc;
    // JsonDecodeError is itself a std::runtime_error, so its handler has to come first; the
    // general one then gets failures such as nesting that is too deep.
    try {
        doc = parse_json(text);
    } catch (const JsonDecodeError& e) {
        return file_warning(shown_path, std::string("it is not valid JSON (") + e.what() + ")");
    } catch (const std::exception& e) {
        return file_warning(shown_path, e.what());
    }
    if (doc.kind != JsonValue::Kind::object) {
        return file_warning(
            shown_path, std::string("it holds a JSON ") + kind_name(doc.kind) + ", not an object");
    }

    OptionsRead read;
    // Unknown keys are reported first, in the file's order and once per occurrence; the members
    // themselves are then taken in the table's order.
    for (const JsonMember& found : doc.members) {
        if (member_named(found.key) == nullptr) {
            read.warnings.push_back("Warning: Unknown option " + json_quoted(found.key) + " in " +
                                    shown_path + " is ignored.");
        }
    }
    for (const OptionMember& member : kMembers) {
        const char* name = setting_name(member.setting);
        const JsonValue* found = find_member(doc, name);
        // A missing member is no fault: it keeps its default without a warning.
        if (found == nullptr)
            continue;
        if (!member.take(*found, read.options)) {
            read.warnings.push_back("Warning: Option " + json_quoted(name) + " in " + shown_path +
                                    " must be " + member.must_be + ", not " + shown_value(*found) +
                                    "; using " + json::write(member.value(kDefaults), "") + ".");
            continue;
        }
        // take has only confirmed that this is a list, since it has no way to report places. The
        // rules are filled in here, and the usable ones are kept even when others are skipped.
        if (member.setting == Setting::window_profiles) {
            std::vector<std::size_t> bad;
            read.options.window_profiles = rules_in(*found, bad);
            if (!bad.empty()) {
                read.warnings.push_back(
                    "Warning: Option \"window_profiles\" in " + shown_path + ": " +
                    (bad.size() == 1 ? "rule " : "rules ") + places_text(bad) +
                    (bad.size() == 1 ? " is" : " are") +
                    " not {\"match\": TEXT, \"profile\": NAME} with both texts filled in and " +
                    (bad.size() == 1 ? "is" : "are") + " skipped.");
            }
        }
    }
    return read;
}

OptionsRead read_options_file(const std::filesystem::path& path) {
    const std::string shown_path = platform::path_utf8(path);
    std::optional<std::string> text;
    try {
        text = read_config_file(path);
    } catch (const std::exception& e) {
        return file_warning(shown_path, e.what());
    }
    // No text gives the defaults silently, whereas a failed read above gives them with a warning.
    if (!text)
        return {kDefaults, {}};
    return parse_options(*text, shown_path);
}

// Writes every row, also values equal to their defaults. Unknown members of a file that was read
// are not held in Options, so they are absent from this text.
std::string options_file_text(const Options& options) {
    std::vector<JsonMember> members;
    for (const OptionMember& member : kMembers)
        members.push_back({setting_name(member.setting), member.value(options)});
    return json::write(json::object(std::move(members)), kConfigLineEnd);
}

// Works on its own copy and reports nothing. A number out of range becomes the default, not the
// nearest limit: a release delay of 3 does not turn into 2.
Options fitted(Options options) {
    auto in_range = [](double value, double low, double high) {
        return std::isfinite(value) && value >= low && value <= high;
    };
    if (!in_range(options.push_to_talk_release_delay, kReleaseDelayMin, kReleaseDelayMax))
        options.push_to_talk_release_delay = kDefaults.push_to_talk_release_delay;
    if (!in_range(options.key_press_time, kKeyPressTimeMin, kKeyPressTimeMax))
        options.key_press_time = kDefaults.key_press_time;
    // Lower-cased before the check, as the reader does, so both accept the same spellings.
    options.push_to_talk_key = to_lower(options.push_to_talk_key);
    if (!options.push_to_talk_key.empty() && !is_push_to_talk_key(options.push_to_talk_key))
        options.push_to_talk_key = kDefaults.push_to_talk_key;
    std::erase_if(options.window_profiles, [](const WindowProfileRule& rule) {
        return rule.match.empty() || rule.profile.empty();
    });
    return options;
}

}  // namespace core
