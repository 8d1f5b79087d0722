#pragma once

// The small JSON toolkit of the settings file and the recognizer grammar: an ASCII-only string
// writer and a reader that tells integers (written without point or exponent) from reals.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// Appends s as a JSON string in pure ASCII: everything outside printable ASCII as \uXXXX
// (lower-case hex, surrogate pairs beyond U+FFFF). A byte that is not part of well-formed UTF-8
// is written as U+FFFD.
void append_json_string(std::string& out, std::string_view s);

struct JsonDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JsonValue {
    enum class Kind { null, boolean, integer, real, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double real = 0.0;  // real numbers, NaN and the infinities
    std::string text;   // a string's value, or an integer exactly as written
    std::vector<std::pair<std::string, JsonValue>> members;  // objects; arrays keep nothing
};

// Parses a whole document: standard JSON plus the NaN, Infinity and -Infinity tokens. Throws
// JsonDecodeError.
JsonValue parse_json(std::string_view text);

// The double nearest to a JSON number literal; beyond the double range an infinity or zero.
double literal_to_double(std::string_view literal);

// "object", "array", "number" ... for messages.
const char* kind_name(JsonValue::Kind kind);

// The member's value; with a key given twice the last one counts. nullptr when absent.
const JsonValue* find_member(const JsonValue& object, std::string_view key);

}  // namespace app
