#pragma once

// The program's one JSON toolkit: the settings file, the recognizer grammar and results, and the
// update service's request and answer. An ASCII-only string writer and a reader that tells
// integers (written without point or exponent) from reals, and the writer of the program's own
// JSON files (settings.json, options.json).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Appends s as a JSON string in pure ASCII: everything outside printable ASCII as \uXXXX
// (lower-case hex, surrogate pairs beyond U+FFFF). A byte that is not part of well-formed UTF-8
// is written as U+FFFD.
void append_json_string(std::string& out, std::string_view s);

struct JsonDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, integer, real, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double real = 0.0;  // real numbers, NaN and the infinities
    std::string text;   // a string's value, or an integer exactly as written
    // An object's members in the order written. A member type of its own rather than std::pair:
    // a pair of an incomplete type does not build with every standard library.
    std::vector<JsonMember> members;
    std::vector<JsonValue> elements;  // an array's elements
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// What the reader accepts besides standard JSON.
enum class JsonDialect {
    with_non_finite,  // also the NaN, Infinity and -Infinity tokens (the settings file)
    strict,           // standard JSON only (answers of the recognizer and the update service)
};

// Parses a whole document, which must be well-formed UTF-8. Throws JsonDecodeError for text that
// is not JSON, std::runtime_error for nesting beyond 512 levels.
JsonValue parse_json(std::string_view text, JsonDialect dialect = JsonDialect::with_non_finite);

// The double nearest to a JSON number literal; beyond the double range an infinity or zero.
double literal_to_double(std::string_view literal);

// "object", "array", "number" ... for messages.
const char* kind_name(JsonValue::Kind kind);

// The member's value; with a key given twice the last one counts. nullptr when absent.
const JsonValue* find_member(const JsonValue& object, std::string_view key);

namespace json {

// Values to write.
JsonValue null();
JsonValue boolean(bool value);
JsonValue integer(std::int64_t value);
JsonValue real(double value);
JsonValue string(std::string value);
JsonValue array(std::vector<JsonValue> elements = {});
// An object with its members in the order given.
JsonValue object(std::vector<JsonMember> members = {});

// `value` in the writing form of the program's files: an object or array that is not empty gets
// one member or element per line, indented four spaces a level, ": " between key and value, ","
// at the end of every line but the last of its level, `line_end` between lines and none after
// the last; an empty one is {} or []. Strings are pure ASCII (append_json_string), a real is the
// shortest text that reads back to the same value (format_real: 1.0, 0.3, 1e-05; NaN, Infinity,
// -Infinity, which the reader's default dialect takes back), an integer as it is held.
std::string write(const JsonValue& value, std::string_view line_end);

// A number member: a real, or an integer taken as the nearest double. nullopt for anything else
// (also a null pointer).
std::optional<double> number(const JsonValue* value);

// The string member `name` of the JSON object in `text`: the answers of the recognizer
// ({"partial": "..."}, {"text": "..."}) and of the update service ({"url": "..."}). nullopt when
// the text is not strict JSON in well-formed UTF-8, not an object, or the member is missing or
// not a string; with a name given twice the last one counts. A null pointer reads as no text.
std::optional<std::string> string_member(std::string_view text, std::string_view name);
std::optional<std::string> string_member(const char* text, std::string_view name);

}  // namespace json

}  // namespace core
