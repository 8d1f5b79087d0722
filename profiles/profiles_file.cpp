/*
 * Turns the profiles file into the keyword maps the program activates, with the place of each
 * entry and the parsed commands beside them. The work goes through read_profiles: it reads the
 * sections, lays the shared section under every other one, drops empty commands and parses what is
 * left. The profile_macros overloads return only its maps. Failure shows as an empty profile set
 * with the cause in `reason`, not as an exception from reading the file.
 */
#include "profiles/profiles_file.h"

#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "ini/ini.h"
#include "platform/utf8.h"

namespace profiles {

namespace {

// The section whose entries every other profile inherits. It is a profile of its own only when the
// file has no other section.
const char* const kSharedProfile = "General";

using Places = std::unordered_map<std::string, EntryPlace>;

// Both members are keyed by section name, so a profile's map and its places can be joined again
// after the shared section is taken out.
struct Sections {
    core::ProfileSet maps;
    std::map<std::string, Places> places;
};

// Every section of the file as a keyword map, in file order, and where each keyword is written.
// nullopt when the file could not be opened; throws ini::IniError when it cannot be decoded, parsed
// or expanded.
std::optional<Sections> read_sections(const std::filesystem::path& path) {
    std::optional<ini::IniDocument> doc = ini::read_ini_file(path);
    if (!doc)
        return std::nullopt;
    Sections sections;
    for (const ini::RawSection& section : doc->sections) {
        core::KeywordMap keywords = ini::resolved_section(*doc, section);
        Places& places = sections.places[section.name];
        for (const auto& entry : keywords) {
            // The section's own entry is looked up first because it overrides the default one; the
            // place then names the section where the user has to edit.
            if (const ini::IniEntry* own = section.find(entry.first))
                places[entry.first] = {section.name, own->line};
            else if (const ini::IniEntry* shared = doc->defaults.find(entry.first))
                places[entry.first] = {doc->defaults.name, shared->line};
        }
        // The move comes last, since the loop above still reads the keywords.
        sections.maps.append(section.name, std::move(keywords));
    }
    return sections;
}

// `shared` updated with the profile's entries: shared keys keep their place and take the
// profile's value, the profile's other keys follow in their order.
core::KeywordMap merged(const core::KeywordMap& shared, const core::KeywordMap& own) {
    // Shared jump = space, fire = f with own fire = g, duck = c gives jump = space, fire = g, duck
    // = c.
    core::KeywordMap out = shared;
    std::unordered_set<std::string> shared_keys;
    for (const auto& entry : shared)
        shared_keys.insert(entry.first);
    for (const auto& [keyword, command] : own) {
        if (shared_keys.count(keyword) != 0)
            out.set(keyword, command);
        else
            out.append(keyword, command);
    }
    return out;
}

// The places of a merged profile: the profile's own entries, and the shared ones it lacks.
Places merged_places(const Places& shared, const Places& own) {
    Places out = own;
    // insert leaves keys that are already there alone, so the profile's own place wins over the
    // shared one.
    out.insert(shared.begin(), shared.end());
    return out;
}

void remove_empty_commands(core::KeywordMap& keywords) {
    keywords.remove_if(
        [](const std::string&, const std::string& command) { return command.empty(); });
}

}  // namespace

core::ProfileSet profile_macros(const std::filesystem::path& config_file_path) {
    std::string reason;
    return profile_macros(config_file_path, reason);
}

core::ProfileSet profile_macros(const std::filesystem::path& config_file_path,
                                std::string& reason) {
    return read_profiles(config_file_path, reason).profiles;
}

ProfilesRead read_profiles(const std::filesystem::path& config_file_path, std::string& reason) {
    // Cleared first, so that text left from an earlier call is not taken for a failure of this
    // one.
    reason.clear();
    const std::string path = platform::path_utf8(config_file_path);
    const std::string example =
        "a section header such as [My Profile] and below it lines such as "
        "jump = space";
    std::optional<Sections> read;
    try {
        read = read_sections(config_file_path);
    } catch (const std::exception& e) {
        core::print_to_ui(std::string("FATAL ERROR: Could not read profiles.ini: ") + e.what());
        reason = e.what();
        return {};
    }
    if (!read) {
        reason = path + " could not be opened. Create it with " + example + ".";
        return {};
    }
    core::ProfileSet& sections = read->maps;

    std::optional<core::KeywordMap> shared;
    if (const core::KeywordMap* general = sections.get(kSharedProfile)) {
        // Copied before the erase, because `general` points into the set being changed.
        shared = *general;
        sections.erase(kSharedProfile);
    }
    const Places shared_places = read->places[kSharedProfile];

    ProfilesRead result;
    if (shared) {
        for (auto& [name, keywords] : sections) {
            keywords = merged(*shared, keywords);
            result.places[name] = merged_places(shared_places, read->places[name]);
        }
        // With nothing to inherit them, the shared entries become the one profile. If there are
        // none either, the set stays empty and is reported below.
        if (sections.empty() && !shared->empty()) {
            sections.set(kSharedProfile, *shared);
            result.places[kSharedProfile] = shared_places;
        }
    } else {
        for (const auto& entry : sections)
            result.places[entry.first] = read->places[entry.first];
    }
    // Runs after the merge on purpose: an empty "jump =" in a profile first replaces the shared
    // jump and is then removed, which switches that keyword off for this profile alone. Removing
    // empties earlier would bring the shared command back.
    for (auto& [name, keywords] : sections)
        remove_empty_commands(keywords);
    if (sections.empty())
        reason = path + " holds no profile. Add " + example + ".";
    result.profiles = std::move(sections);
    // Parsed from the final maps, so the commands belong to the same texts that activation later
    // looks up.
    result.commands = macro::parse_profiles(result.profiles);
    return result;
}

core::ProfileSet profile_macros() {
    return profile_macros(core::paths().PROFILES_FILE_PATH);
}

}  // namespace profiles
