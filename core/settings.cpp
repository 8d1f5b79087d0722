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
#include "core/utf8.h"

namespace app {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The path as UTF-8 text, for messages.
std::string path_text(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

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
        throw std::runtime_error(errno_text(err) + ": '" + path_text(path) + "'");
    }
    char buf[8192];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        out.append(buf, n);
    int err = errno;
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw std::runtime_error(errno_text(err) + ": '" + path_text(path) + "'");
    return ReadOutcome::ok;
}

void check_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = utf8_sequence(text, i, &cp);
        if (len == 0) {
            static constexpr char kHex[] = "0123456789abcdef";
            auto byte = static_cast<unsigned char>(text[i]);
            std::string shown = {'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            throw std::runtime_error("the file is not UTF-8 text (byte " + shown + " at position " +
                                     std::to_string(i) + ")");
        }
        i += len;
    }
}

// Takes each member that passes its test; the others leave their shared value alone.
void apply_settings(const JsonValue& doc) {
    if (auto mic = integer_value<int>(find_member(doc, "mic_index"))) {
        MIC_INDEX = *mic;
        print_to_ui("Settings loaded: Microphone Index = " + std::to_string(*mic));
    }
    if (auto buffer = integer_value<int>(find_member(doc, "buffer_size"))) {
        frames_per_buffer = *buffer;
        print_to_ui("Settings loaded: Buffer Size = " + std::to_string(*buffer));
    }
    // A debounce time of NaN or infinity would stop every detection after the first; such a
    // value is skipped like any other unusable one.
    if (auto debounce = number_value(find_member(doc, "debounce_time"));
        debounce && std::isfinite(*debounce)) {
        DEBOUNCE_TIME = *debounce;
        print_to_ui("Settings loaded: Debounce Time = " + format_one_decimal(*debounce) + "s");
    }
    if (auto profile = non_empty_string(find_member(doc, "active_profile"))) {
        ACTIVE_PROFILE_NAME.store(*profile);
        print_to_ui("Settings loaded: Active Profile = " + *profile);
    }
    if (auto tos = non_empty_string(find_member(doc, "tos_accepted_version"))) {
        TOS_ACCEPTED_VERSION.store(*tos);
    }
    if (auto postponed = integer_value<std::int64_t>(find_member(doc, "update_postponed"));
        postponed && *postponed != 0) {
        UPDATE_POSTPONED = *postponed;
    }
}

}  // namespace

std::string settings_file_text() {
    const std::string nl = kLineEnd;
    std::optional<int> mic = MIC_INDEX.load();
    std::string out = "{" + nl;
    out += "    \"mic_index\": " + (mic ? std::to_string(*mic) : std::string("null")) + "," + nl;
    out += "    \"buffer_size\": " + std::to_string(frames_per_buffer.load()) + "," + nl;
    out += "    \"debounce_time\": " + format_real(DEBOUNCE_TIME.load()) + "," + nl;
    out += "    \"active_profile\": ";
    append_json_string(out, *ACTIVE_PROFILE_NAME.load());
    out += "," + nl;
    out += "    \"tos_accepted_version\": ";
    append_json_string(out, *TOS_ACCEPTED_VERSION.load());
    out += "," + nl;
    out += "    \"update_postponed\": " + std::to_string(UPDATE_POSTPONED.load()) + nl;
    out += "}";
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
        print_to_ui("Warning: Could not save settings to " + path_text(path) + ": " + reason);
    }
}

void load_settings() {
    const fs::path& path = paths().SETTINGS_FILE_PATH;
    try {
        std::string text;
        if (read_whole_file(path, text) == ReadOutcome::not_found) {
            print_to_ui("Warning: Could not load settings from " + path_text(path) +
                        " (Reason: FileNotFoundError). Using defaults.");
            return;
        }
        check_utf8(text);
        JsonValue doc;
        try {
            doc = parse_json(text);
        } catch (const JsonDecodeError&) {
            print_to_ui("Warning: Could not load settings from " + path_text(path) +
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
