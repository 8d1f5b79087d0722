/*
 * Derives the resource paths from one folder, reads which model they name and defines the values
 * the whole process shares. make_paths feeds read_model_descriptor, which hands back the name and
 * folder without touching the Paths it was given, so a caller that wants them there copies them
 * in. paths() serves whatever set_paths stored last, and empty paths before that.
 */
#include "core/state.h"

#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/settings.h"
#include "core/text.h"

namespace core {

#ifndef BRENVALE_UPDATE_HOST
#define BRENVALE_UPDATE_HOST "halvory.example"
#endif

std::string UPDATE_CHECK_URL() {
    return std::string("https://") + BRENVALE_UPDATE_HOST + "/brenvale/update-check";
}
std::string HOME_PAGE_URL() {
    return std::string("https://") + BRENVALE_UPDATE_HOST + "/brenvale/";
}

Paths make_paths(const std::filesystem::path& resource_dir) {
    Paths p;
    p.resource_dir = resource_dir;
    p.model_descriptor = resource_dir / "config" / "model.ini";
    p.PROFILES_FILE_PATH = resource_dir / "config" / "profiles.ini";
    p.SETTINGS_FILE_PATH = resource_dir / "config" / "settings.json";
    p.OPTIONS_FILE_PATH = resource_dir / "config" / "options.json";
    p.ASSETS_PATH = resource_dir / "assets";
    p.ADDONS_PATH = resource_dir / "addons";
    p.TOS_FOLDER_PATH = resource_dir / "tos_versions";
    return p;
}

std::optional<std::string> model_name_from_descriptor(const std::string& text) {
    auto eq = text.find('=');
    // Later equals signs belong to the name: "name = a=b" gives "a=b".
    if (eq == std::string::npos)
        return std::nullopt;
    return trim(text.substr(eq + 1));
}

ModelDescriptor read_model_descriptor(const Paths& p) {
    ModelDescriptor d;
    std::ifstream in(p.model_descriptor, std::ios::binary);
    if (!in)
        return d;
    std::stringstream text;
    text << in.rdbuf();
    const std::optional<std::string> name = model_name_from_descriptor(text.str());
    if (!name) {
        d.status = ModelDescriptor::Status::no_equals_sign;
        return d;
    }
    // Status ok means only that an equals sign was found: the name may be empty, and the folder is
    // not looked up.
    d.status = ModelDescriptor::Status::ok;
    d.name = *name;
    d.folder = p.resource_dir / "model" / d.name;
    return d;
}

namespace {
Paths& paths_storage() {
    static Paths p;
    return p;
}
}  // namespace

const Paths& paths() {
    return paths_storage();
}
void set_paths(Paths p) {
    // Assigned in place without a lock, so references that paths() gave out earlier change too.
    paths_storage() = std::move(p);
}

// The optional is a single atomic, so a reader never pairs the has-a-value flag of one store with
// the index of another.
std::atomic<std::optional<int>> MIC_INDEX{initial::MIC_INDEX};
std::atomic<int> frames_per_buffer{initial::frames_per_buffer};
std::atomic<double> DEBOUNCE_TIME{initial::DEBOUNCE_TIME};
Published<std::string> ACTIVE_PROFILE_NAME{initial::ACTIVE_PROFILE_NAME};
Published<ProfileSet> MACROS_DATA;
Published<KeywordMap> KEYWORD_MAP;
Published<std::string> GRAMMAR_STRING;
std::atomic<bool> is_listening{false};
std::atomic<bool> listening_is_paused{false};
std::atomic<bool> cancel_command_signal{false};
Published<std::string> TOS_ACCEPTED_VERSION{initial::TOS_ACCEPTED_VERSION};
std::atomic<std::int64_t> UPDATE_POSTPONED{initial::UPDATE_POSTPONED};
std::atomic<bool> main_window_exists{false};

// Each value is stored on its own, so a thread running meanwhile could see old and new ones mixed.
void reset_state() {
    reset_persisted_values();
    reset_options();
    MACROS_DATA.store({});
    KEYWORD_MAP.store({});
    GRAMMAR_STRING.store("");
    is_listening = false;
    listening_is_paused = false;
    cancel_command_signal = false;
    main_window_exists = false;
}

}  // namespace core
