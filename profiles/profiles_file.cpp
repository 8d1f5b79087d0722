#include "profiles/profiles_file.h"

#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "ini/ini.h"

namespace profiles {

namespace {

const char* const kSharedProfile = "General";

// Every section of the file as a keyword map, in file order. nullopt when the file could not be
// opened; throws IniError when it cannot be decoded, parsed or expanded.
std::optional<app::ProfileSet> read_sections(const std::filesystem::path& path) {
    std::optional<IniDocument> doc = read_ini_file(path);
    if (!doc)
        return std::nullopt;
    app::ProfileSet sections;
    for (const RawSection& section : doc->sections) {
        sections.append(section.name, resolved_section(*doc, section));
    }
    return sections;
}

// `shared` updated with the profile's entries: shared keys keep their place and take the
// profile's value, the profile's other keys follow in their order.
app::KeywordMap merged(const app::KeywordMap& shared, const app::KeywordMap& own) {
    app::KeywordMap out = shared;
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

void remove_empty_commands(app::KeywordMap& keywords) {
    keywords.remove_if(
        [](const std::string&, const std::string& command) { return command.empty(); });
}

}  // namespace

app::ProfileSet profile_macros(const std::filesystem::path& config_file_path) {
    std::string reason;
    return profile_macros(config_file_path, reason);
}

app::ProfileSet profile_macros(const std::filesystem::path& config_file_path, std::string& reason) {
    reason.clear();
    const auto u8 = config_file_path.u8string();
    const std::string path(u8.begin(), u8.end());
    const std::string example =
        "a section header such as [My Profile] and below it lines such as "
        "jump = space";
    std::optional<app::ProfileSet> sections;
    try {
        sections = read_sections(config_file_path);
    } catch (const std::exception& e) {
        app::print_to_ui(std::string("FATAL ERROR: Could not read profiles.ini: ") + e.what());
        reason = e.what();
        return {};
    }
    if (!sections) {
        reason = path + " could not be opened. Create it with " + example + ".";
        return {};
    }

    std::optional<app::KeywordMap> shared;
    if (const app::KeywordMap* general = sections->get(kSharedProfile)) {
        shared = *general;
        sections->erase(kSharedProfile);
    }

    if (shared) {
        for (auto& [name, keywords] : *sections)
            keywords = merged(*shared, keywords);
        if (sections->empty() && !shared->empty())
            sections->set(kSharedProfile, *shared);
    }
    for (auto& [name, keywords] : *sections)
        remove_empty_commands(keywords);
    if (sections->empty())
        reason = path + " holds no profile. Add " + example + ".";
    return std::move(*sections);
}

app::ProfileSet profile_macros() {
    return profile_macros(app::paths().PROFILES_FILE_PATH);
}

}  // namespace profiles
