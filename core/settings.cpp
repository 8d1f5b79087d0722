/*
 * Carries six shared program values to and from a JSON settings file, driven by one table that
 * resetting, saving and loading all walk. Loading parses the file's text and offers each row its
 * member; saving asks each row for its present value and writes the whole object anew. Trouble
 * with reading, parsing or writing ends as a warning through print_to_ui, not as a result the
 * caller can test. Loading does not reset anything first, so a value the file fails to supply
 * stays as it was.
 */
#include "core/settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/config_file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/number_format.h"
#include "core/state.h"
#include "platform/utf8.h"

namespace core {

namespace {

namespace fs = std::filesystem;

// Yields a number only if the member is present, is of integer kind and fits T. With a 32-bit int,
// 3000000000 gives nullopt instead of a wrapped value, while std::int64_t takes it.
template <typename T>
std::optional<T> integer_value(const JsonValue* v) {
    if (v == nullptr || v->kind != JsonValue::Kind::integer)
        return std::nullopt;
    T value{};
    const char* first = v->text.data();
    const char* last = first + v->text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The error code catches overflow and text without digits; the pointer test refuses text of
    // which only the front is a number.
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

// An empty string counts as missing, so "" in the file never replaces the value in force.
std::optional<std::string> non_empty_string(const JsonValue* v) {
    if (v == nullptr || v->kind != JsonValue::Kind::string || v->text.empty())
        return std::nullopt;
    return v->text;
}

// The settings file, one row per member in the order written: its name, how its shared value
// goes back to the initial value, the value written, and the test a member read from the file
// must pass to be taken (a member that fails it, or is missing, leaves the value alone).
struct SettingKey {
    const char* name;
    void (*reset)();
    JsonValue (*value)();
    // `member` is null when the file lacks it, so a row must go through a helper that checks
    // before reading.
    void (*take)(const JsonValue* member);
};

// The lambdas capture nothing, which lets them serve as plain function pointers in a constexpr
// table. A row added here takes part in reset, save and load at once.
constexpr SettingKey kSettingKeys[] = {
    {"mic_index", [] { MIC_INDEX = initial::MIC_INDEX; },
     [] {
         // Loaded once into a local, so the test and the dereference see the same value even if
         // MIC_INDEX changes in between. No index is written as null, which on reading is no
         // integer and leaves MIC_INDEX alone.
         const std::optional<int> mic = MIC_INDEX.load();
         return mic ? json::integer(*mic) : json::null();
     },
     [](const JsonValue* member) {
         if (auto mic = integer_value<int>(member)) {
             MIC_INDEX = *mic;
             print_to_ui("Settings loaded: Microphone Index = " + std::to_string(*mic));
         }
     }},
    {"buffer_size", [] { frames_per_buffer = initial::frames_per_buffer; },
     [] { return json::integer(frames_per_buffer.load()); },
     [](const JsonValue* member) {
         if (auto buffer = integer_value<int>(member)) {
             frames_per_buffer = *buffer;
             print_to_ui("Settings loaded: Buffer Size = " + std::to_string(*buffer));
         }
     }},
    {"debounce_time", [] { DEBOUNCE_TIME = initial::DEBOUNCE_TIME; },
     [] { return json::real(DEBOUNCE_TIME.load()); },
     [](const JsonValue* member) {
         // A debounce time of NaN or infinity would stop every detection after the first; such
         // a value is skipped like any other unusable one.
         if (auto debounce = json::number(member); debounce && std::isfinite(*debounce)) {
             DEBOUNCE_TIME = *debounce;
             // Only the message is shortened to one decimal; the value stored above keeps its full
             // precision.
             print_to_ui("Settings loaded: Debounce Time = " + format_one_decimal(*debounce) + "s");
         }
     }},
    {"active_profile", [] { ACTIVE_PROFILE_NAME.store(initial::ACTIVE_PROFILE_NAME); },
     [] { return json::string(ACTIVE_PROFILE_NAME.get()); },
     [](const JsonValue* member) {
         if (auto profile = non_empty_string(member)) {
             ACTIVE_PROFILE_NAME.store(*profile);
             print_to_ui("Settings loaded: Active Profile = " + *profile);
         }
     }},
    {"tos_accepted_version", [] { TOS_ACCEPTED_VERSION.store(initial::TOS_ACCEPTED_VERSION); },
     [] { return json::string(TOS_ACCEPTED_VERSION.get()); },
     [](const JsonValue* member) {
         if (auto tos = non_empty_string(member))
             TOS_ACCEPTED_VERSION.store(*tos);
     }},
    {"update_postponed", [] { UPDATE_POSTPONED = initial::UPDATE_POSTPONED; },
     [] { return json::integer(UPDATE_POSTPONED.load()); },
     [](const JsonValue* member) {
         // Zero is treated as unusable and leaves the value alone.
         if (auto postponed = integer_value<std::int64_t>(member); postponed && *postponed != 0)
             UPDATE_POSTPONED = *postponed;
     }},
};

// Walks the table, not the document: members without a row are ignored here and vanish at the next
// save. Each row judges its own member, so an unusable buffer_size does not keep debounce_time
// from being taken.
void apply_settings(const JsonValue& doc) {
    for (const SettingKey& key : kSettingKeys)
        key.take(find_member(doc, key.name));
}

}  // namespace

// Changes the values in memory only; the file keeps its old content until save_settings runs.
void reset_persisted_values() {
    for (const SettingKey& key : kSettingKeys)
        key.reset();
}

std::string settings_file_text() {
    std::vector<JsonMember> members;
    for (const SettingKey& key : kSettingKeys)
        members.push_back({key.name, key.value()});
    return json::write(json::object(std::move(members)), kConfigLineEnd);
}

void save_settings() {
    const fs::path& path = paths().SETTINGS_FILE_PATH;
    // Stays empty on success. A reason returned by write_config_file and the text of an exception
    // both end up here, so one warning below serves both.
    std::string reason;
    try {
        reason = write_config_file(path, settings_file_text());
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    if (!reason.empty()) {
        print_to_ui("Warning: Could not save settings to " + platform::path_utf8(path) + ": " +
                    reason);
    }
}

void load_settings() {
    const fs::path& path = paths().SETTINGS_FILE_PATH;
    // A save cut short by a kill leaves its temporary file behind; the next start clears it.
    remove_leftover_temp_files(path);
    try {
        const std::optional<std::string> text = read_config_file(path);
        if (!text) {
            print_to_ui("Warning: Could not load settings from " + platform::path_utf8(path) +
                        " (Reason: FileNotFoundError). Using defaults.");
            return;
        }
        JsonValue doc;
        // The inner try gives malformed JSON its own reason; any other exception passes on to the
        // outer handlers.
        try {
            doc = parse_json(*text);
        } catch (const JsonDecodeError&) {
            print_to_ui("Warning: Could not load settings from " + platform::path_utf8(path) +
                        " (Reason: JSONDecodeError). Using defaults.");
            return;
        }
        // Valid JSON may still be a list or a bare number, which has no members to look up. The
        // throw is caught by the outer handler below, before any value is touched.
        if (doc.kind != JsonValue::Kind::object) {
            throw std::runtime_error(std::string("the settings file holds a JSON ") +
                                     kind_name(doc.kind) + ", not an object");
        }
        apply_settings(doc);
    } catch (const std::exception& e) {
        print_to_ui(std::string("Warning: An unexpected error occurred while loading settings: ") +
                    e.what() + ". Using defaults.");
    } catch (...) {
        print_to_ui(
            "Warning: An unexpected error occurred while loading settings: unknown error. Using "
            "defaults.");
    }
}

}  // namespace core
