#include "core/settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/number_format.h"
#include "core/state.h"
#include "core/text.h"
#include "platform/utf8.h"

namespace app {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The path as UTF-8 text, for messages.
template <typename T>
std::optional<T> integer_value(const JsonValue* v) {
    if (v == nullptr || v->kind != JsonValue::Kind::integer)
        return std::nullopt;
    T value{};
    const char* first = v->text.data();
    const char* last = first + v->text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

std::optional<double> number_value(const JsonValue* v) {
    if (v == nullptr)
        return std::nullopt;
    if (v->kind == JsonValue::Kind::real)
        return v->real;
    if (v->kind == JsonValue::Kind::integer)
        return literal_to_double(v->text);
    return std::nullopt;
}

std::optional<std::string> non_empty_string(const JsonValue* v) {
    if (v == nullptr || v->kind != JsonValue::Kind::string || v->text.empty())
        return std::nullopt;
    return v->text;
}

enum class ReadOutcome { ok, not_found };

// Reads the whole file as bytes; any failure other than a missing file throws with the system's
// description.
ReadOutcome read_whole_file(const fs::path& path, std::string& out) {
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) {
        int err = errno;
        if (err == ENOENT)
            return ReadOutcome::not_found;
        throw std::runtime_error(errno_text(err) + ": '" + platform::path_utf8(path) + "'");
    }
    char buf[8192];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        out.append(buf, n);
    int err = errno;
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw std::runtime_error(errno_text(err) + ": '" + platform::path_utf8(path) + "'");
    return ReadOutcome::ok;
}

// The file's text as UTF-8: UTF-8 as it is, other bytes in the system's code page where there
// is one (Windows); refused otherwise.
std::string settings_text(std::string bytes) {
    if (std::optional<std::string> text = file_text_as_utf8(bytes))
        return std::move(*text);
    const std::size_t i = platform::first_invalid_utf8(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    auto byte = static_cast<unsigned char>(bytes[i]);
    std::string shown = {'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    throw std::runtime_error("the file is not UTF-8 text (byte " + shown + " at position " +
                             std::to_string(i) + ")");
}

// The settings file, one row per member in the order written: its name, how its shared value
// goes back to the initial value, how it is written, and the test a member read from the file
// must pass to be taken (a member that fails it, or is missing, leaves the value alone).
struct SettingKey {
    const char* name;
    void (*reset)();
    void (*write)(std::string& out);
    void (*take)(const JsonValue* member);
};

constexpr SettingKey kSettingKeys[] = {
    {"mic_index", [] { MIC_INDEX = initial::MIC_INDEX; },
     [](std::string& out) {
         const std::optional<int> mic = MIC_INDEX.load();
         out += mic ? std::to_string(*mic) : std::string("null");
     },
     [](const JsonValue* member) {
         if (auto mic = integer_value<int>(member)) {
             MIC_INDEX = *mic;
             print_to_ui("Settings loaded: Microphone Index = " + std::to_string(*mic));
         }
     }},
    {"buffer_size", [] { frames_per_buffer = initial::frames_per_buffer; },
     [](std::string& out) { out += std::to_string(frames_per_buffer.load()); },
     [](const JsonValue* member) {
         if (auto buffer = integer_value<int>(member)) {
             frames_per_buffer = *buffer;
             print_to_ui("Settings loaded: Buffer Size = " + std::to_string(*buffer));
         }
     }},
    {"debounce_time", [] { DEBOUNCE_TIME = initial::DEBOUNCE_TIME; },
     [](std::string& out) { out += format_real(DEBOUNCE_TIME.load()); },
     [](const JsonValue* member) {
         // A debounce time of NaN or infinity would stop every detection after the first; such
         // a value is skipped like any other unusable one.
         if (auto debounce = number_value(member); debounce && std::isfinite(*debounce)) {
             DEBOUNCE_TIME = *debounce;
             print_to_ui("Settings loaded: Debounce Time = " + format_one_decimal(*debounce) + "s");
         }
     }},
    {"active_profile", [] { ACTIVE_PROFILE_NAME.store(initial::ACTIVE_PROFILE_NAME); },
     [](std::string& out) { append_json_string(out, *ACTIVE_PROFILE_NAME.load()); },
     [](const JsonValue* member) {
         if (auto profile = non_empty_string(member)) {
             ACTIVE_PROFILE_NAME.store(*profile);
             print_to_ui("Settings loaded: Active Profile = " + *profile);
         }
     }},
    {"tos_accepted_version", [] { TOS_ACCEPTED_VERSION.store(initial::TOS_ACCEPTED_VERSION); },
     [](std::string& out) { append_json_string(out, *TOS_ACCEPTED_VERSION.load()); },
     [](const JsonValue* member) {
         if (auto tos = non_empty_string(member))
             TOS_ACCEPTED_VERSION.store(*tos);
     }},
    {"update_postponed", [] { UPDATE_POSTPONED = initial::UPDATE_POSTPONED; },
     [](std::string& out) { out += std::to_string(UPDATE_POSTPONED.load()); },
     [](const JsonValue* member) {
         if (auto postponed = integer_value<std::int64_t>(member); postponed && *postponed != 0)
             UPDATE_POSTPONED = *postponed;
     }},
};

void apply_settings(const JsonValue& doc) {
    for (const SettingKey& key : kSettingKeys)
        key.take(find_member(doc, key.name));
}

}  // namespace

void reset_persisted_values() {
    for (const SettingKey& key : kSettingKeys)
        key.reset();
}

// Four-space indent, one member per line, the platform's line end, none after the brace.
std::string settings_file_text() {
    const std::string nl = kLineEnd;
    std::string out = "{" + nl;
    bool first = true;
    for (const SettingKey& key : kSettingKeys) {
        if (!first)
            out += "," + nl;
        first = false;
        out += "    \"";
        out += key.name;
        out += "\": ";
        key.write(out);
    }
    out += nl + "}";
    return out;
}

void save_settings() {
    const fs::path& path = paths().SETTINGS_FILE_PATH;
    std::string reason;
    try {
        std::string text = settings_file_text();
        // Through a symbolic link the file it points to is replaced, not the link.
        fs::path target = path;
        std::error_code ec;
        if (fs::is_symlink(target, ec)) {
            fs::path resolved = fs::weakly_canonical(target, ec);
            if (!ec)
                target = resolved;
        }
        reason = replace_file_atomically(target, text);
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
        std::string text;
        if (read_whole_file(path, text) == ReadOutcome::not_found) {
            print_to_ui("Warning: Could not load settings from " + platform::path_utf8(path) +
                        " (Reason: FileNotFoundError). Using defaults.");
            return;
        }
        text = settings_text(std::move(text));
        JsonValue doc;
        try {
            doc = parse_json(text);
        } catch (const JsonDecodeError&) {
            print_to_ui("Warning: Could not load settings from " + platform::path_utf8(path) +
                        " (Reason: JSONDecodeError). Using defaults.");
            return;
        }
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

}  // namespace app
