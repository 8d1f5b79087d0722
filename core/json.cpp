/*
 * Turns JSON text into a JsonValue tree and such a tree back into text. Reading is a recursive
 * descent over one shared position: read_value chooses by the next character and calls itself
 * through read_object and read_array, and the first error ends the parse with an exception.
 * Integers stay in the tree as their literal text, so large ones lose no digits, while reals
 * become doubles. Writing walks the tree in the same recursive way and escapes strings to ASCII.
 * The reader takes well-formed UTF-8 for granted, which string_member checks first.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/number_format.h"
#include "platform/utf8.h"

namespace core {

using platform::append_utf8;
using platform::is_utf8;
using platform::kReplacementCharacter;
using platform::utf8_sequence;

namespace {

// Writes one UTF-16 unit as four lowercase hex digits, high digit first: 0xE9 gives the digits 0,
// 0, e and 9.
void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = utf8_sequence(s, i, &cp);
        // A malformed byte is replaced by U+FFFD and skipped alone, so decoding resumes at the
        // very next byte.
        if (len == 0) {
            cp = kReplacementCharacter;
            len = 1;
        }
        i += len;
        switch (cp) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                // Everything outside printable ASCII is escaped, 0x7F included, so the output is
                // plain ASCII whatever the input holds.
                if (cp < 0x20 || cp >= 0x7F) {
                    if (cp > 0xFFFF) {
                        // A code point beyond 16 bits becomes a surrogate pair. U+1F600 less
                        // 0x10000 is 0xF600: the upper ten bits 0x3D give D83D, the lower ten
                        // 0x200 give DE00.
                        char32_t v = cp - 0x10000;
                        append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
                        append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
                    } else {
                        append_u_escape(out, static_cast<unsigned>(cp));
                    }
                } else {
                    out += static_cast<char>(cp);
                }
        }
    }
    out += '"';
}

// Parses a number literal, going on by hand when from_chars gives no value: it reports a result
// too large and one too small with the same error and leaves the value untouched, so the sign of
// the decimal exponent has to tell infinity from zero.
double literal_to_double(std::string_view literal) {
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc())
        return value;

    // Out of range: find the decimal exponent of the first significant digit.
    bool negative = !literal.empty() && literal[0] == '-';
    std::size_t i = negative ? 1 : 0;
    long long position = 0;  // power of ten of the current digit, relative to the point
    std::size_t int_digits = 0;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9')
        ++int_digits, ++i;
    // Power of ten of the first non-zero digit; empty when all digits are zero. 250 gives 2, 0.004
    // gives -3.
    std::optional<long long> leading;
    std::size_t start = negative ? 1 : 0;
    for (std::size_t k = 0; k < int_digits; ++k) {
        if (literal[start + k] != '0') {
            leading = static_cast<long long>(int_digits - k) - 1;
            break;
        }
    }
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        position = -1;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
            if (!leading && literal[i] != '0')
                leading = position;
            --position;
            ++i;
        }
    }
    long long exponent = 0;
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
            exp_negative = literal[i] == '-';
            ++i;
        }
        for (; i < literal.size(); ++i) {
            // Growth stops once the exponent has reached 1,000,000,000, so a long run of digits
            // cannot overflow it; the value stays below ten times that limit.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (literal[i] - '0');
        }
        if (exp_negative)
            exponent = -exponent;
    }
    // 1e400 has leading 0 and exponent 400, sum 400, so infinity; 0.001e-400 has -3 and -400, sum
    // -403, so zero. The sign is kept, also for zero.
    bool overflow = leading && *leading + exponent > 0;
    double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// A JSON reader that accepts what the settings file may hold: standard JSON plus the NaN,
// Infinity and -Infinity tokens that the writer uses for non-finite numbers.
namespace {

// Reads one document from a view it does not own, so the text must outlive the reader. Each read
// function for a value starts with pos_ on the first character of its item and leaves it just past
// the last.
class JsonReader {
  public:
    JsonReader(std::string_view text, JsonDialect dialect)
        : s_(text), non_finite_(dialect == JsonDialect::with_non_finite) {}

    JsonValue read_document() {
        skip_space();
        JsonValue value = read_value(0);
        skip_space();
        // Only white space may follow the one top-level value, so two values in a row are refused.
        if (pos_ != s_.size())
            fail("extra data");
        return value;
    }

  private:
    // Bounds the recursion and so the use of the stack. The top value has depth 0, and a value at
    // depth 513 is refused.
    static constexpr int kMaxDepth = 512;

    [[noreturn]] void fail(const char* what) const {
        throw JsonDecodeError(std::string(what) + " at position " + std::to_string(pos_));
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // The NUL returned at the end matches none of the characters the callers look for, so they
    // need no separate end check; read_string, which must tell a real NUL from the end, asks
    // at_end.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    void skip_space() {
        while (!at_end() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Moves on only after a full match; a text that ends early gives a shorter substr, which
    // differs from the word.
    bool take_word(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    JsonValue read_value(int depth) {
        if (depth > kMaxDepth)
            throw std::runtime_error("the JSON text is nested too deeply");
        JsonValue v;
        char c = peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::object;
            read_object(v, depth);
        } else if (c == '[') {
            v.kind = JsonValue::Kind::array;
            read_array(v, depth);
        } else if (c == '"') {
            v.kind = JsonValue::Kind::string;
            v.text = read_string();
        } else if (take_word("null")) {
            v.kind = JsonValue::Kind::null;
        } else if (take_word("true")) {
            v.kind = JsonValue::Kind::boolean;
            v.boolean = true;
        } else if (take_word("false")) {
            v.kind = JsonValue::Kind::boolean;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            read_number(v);
        } else if (non_finite_ && take_word("NaN")) {
            v.kind = JsonValue::Kind::real;
            v.real = std::numeric_limits<double>::quiet_NaN();
        } else if (non_finite_ && take_word("Infinity")) {
            v.kind = JsonValue::Kind::real;
            v.real = std::numeric_limits<double>::infinity();
        } else {
            fail("expecting value");
        }
        return v;
    }

    void read_object(JsonValue& v, int depth) {
        ++pos_;  // '{'
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return;
        }
        while (true) {
            if (peek() != '"')
                fail("expecting property name enclosed in double quotes");
            std::string key = read_string();
            skip_space();
            if (peek() != ':')
                fail("expecting ':' delimiter");
            ++pos_;
            skip_space();
            JsonValue member = read_value(depth + 1);
            // Duplicate keys are all kept, in the order of the text; find_member decides which one
            // counts.
            v.members.push_back(JsonMember{std::move(key), std::move(member)});
            skip_space();
            if (peek() == '}') {
                ++pos_;
                return;
            }
            if (peek() != ',')
                fail("expecting ',' delimiter");
            // After a comma another member must follow: the loop demands a quote, so a trailing
            // comma fails.
            ++pos_;
            skip_space();
        }
    }

    void read_array(JsonValue& v, int depth) {
        ++pos_;  // '['
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return;
        }
        while (true) {
            v.elements.push_back(read_value(depth + 1));
            skip_space();
            if (peek() == ']') {
                ++pos_;
                return;
            }
            if (peek() != ',')
                fail("expecting ',' delimiter");
            // After a comma the loop reads a value again, so [1,] fails at the bracket with
            // "expecting value".
            ++pos_;
            skip_space();
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, or -Infinity.
    void read_number(JsonValue& v) {
        std::size_t start = pos_;
        auto digits = [&] {
            std::size_t first = pos_;
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9')
                ++pos_;
            return pos_ - first;
        };
        if (peek() == '-') {
            ++pos_;
            if (non_finite_ && take_word("Infinity")) {
                v.kind = JsonValue::Kind::real;
                v.real = -std::numeric_limits<double>::infinity();
                return;
            }
        }
        // A leading 0 stands alone: in 01 the number is 0, and the 1 is left for the caller to
        // refuse.
        if (peek() == '0') {
            ++pos_;
        } else if (digits() == 0) {
            // Puts the position back on the minus sign, so that the error names the start of the
            // number.
            pos_ = start;
            fail("expecting value");
        }
        bool integer = true;
        // The point belongs to the number only when a digit follows; "1." ends after the 1 and the
        // point is left over.
        if (peek() == '.' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            ++pos_;
            digits();
            integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            std::size_t mark = pos_;
            ++pos_;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            if (digits() == 0) {
                pos_ = mark;  // not an exponent; what follows is extra data
            } else {
                integer = false;
            }
        }
        std::string_view literal = s_.substr(start, pos_ - start);
        if (integer) {
            v.kind = JsonValue::Kind::integer;
            // Kept as text, so an integer of any length survives reading and writing unchanged;
            // json::number converts it when a double is wanted.
            v.text = std::string(literal);
        } else {
            v.kind = JsonValue::Kind::real;
            v.real = literal_to_double(literal);
        }
    }

    unsigned read_hex4() {
        // Checked up front, so the loop can read four characters without testing for the end.
        if (pos_ + 4 > s_.size())
            fail("invalid \\uXXXX escape");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid \\uXXXX escape");
            }
        }
        return value;
    }

    // The text has been checked to be well-formed UTF-8 before reading starts. A lone surrogate
    // escape becomes U+FFFD.
    std::string read_string() {
        ++pos_;  // opening quote
        std::string out;
        while (true) {
            if (at_end())
                fail("unterminated string");
            char c = s_[pos_];
            // Control characters must be written as escapes; the cast keeps bytes from 0x80 on
            // from counting as negative where char is signed.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("invalid control character");
            ++pos_;
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end())
                fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // read_hex4 yields one UTF-16 unit. D83D followed by DE00 gives 0x10000 +
                    // (0x3D << 10) + 0x200 = U+1F600.
                    char32_t cp = read_hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        // Marks the second backslash. In the units D83D, D83D, DE00 the first
                        // finds no low half and becomes U+FFFD, and the other two still join into
                        // a pair.
                        std::size_t mark = pos_;
                        pos_ += 2;
                        char32_t low = read_hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            pos_ = mark;  // the next escape stands on its own
                        }
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF)
                        cp = kReplacementCharacter;
                    append_utf8(out, cp);
                    break;
                }
                default:
                    // Steps back so that the error position is that of the unknown letter.
                    --pos_;
                    fail("invalid \\escape");
            }
        }
    }

    std::string_view s_;
    bool non_finite_;
    std::size_t pos_ = 0;
};

}  // namespace

JsonValue parse_json(std::string_view text, JsonDialect dialect) {
    return JsonReader(text, dialect).read_document();
}

const char* kind_name(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::null:
            return "null";
        case JsonValue::Kind::boolean:
            return "boolean";
        case JsonValue::Kind::integer:
        case JsonValue::Kind::real:
            return "number";
        case JsonValue::Kind::string:
            return "string";
        case JsonValue::Kind::array:
            return "array";
        case JsonValue::Kind::object:
            return "object";
    }
    return "value";
}

// Searches from the end, so the last of several members with the same key wins. The pointer leads
// into object and holds only while that object lives unchanged.
const JsonValue* find_member(const JsonValue& object, std::string_view key) {
    for (auto it = object.members.rbegin(); it != object.members.rend(); ++it) {
        if (it->key == key)
            return &it->value;
    }
    return nullptr;
}

namespace json {

JsonValue null() {
    return {};
}

JsonValue boolean(bool value) {
    JsonValue v;
    v.kind = JsonValue::Kind::boolean;
    v.boolean = value;
    return v;
}

// Stored as text, the form in which read_number leaves integers, so write and number treat both
// alike.
JsonValue integer(std::int64_t value) {
    JsonValue v;
    v.kind = JsonValue::Kind::integer;
    v.text = std::to_string(value);
    return v;
}

JsonValue real(double value) {
    JsonValue v;
    v.kind = JsonValue::Kind::real;
    v.real = value;
    return v;
}

JsonValue string(std::string value) {
    JsonValue v;
    v.kind = JsonValue::Kind::string;
    v.text = std::move(value);
    return v;
}

JsonValue array(std::vector<JsonValue> elements) {
    JsonValue v;
    v.kind = JsonValue::Kind::array;
    v.elements = std::move(elements);
    return v;
}

JsonValue object(std::vector<JsonMember> members) {
    JsonValue v;
    v.kind = JsonValue::Kind::object;
    v.members = std::move(members);
    return v;
}

namespace {

void write_value(std::string& out, const JsonValue& value, std::string_view line_end, int depth) {
    // Four spaces a level: at depth 1 the items are indented by 8 and the closing bracket by 4.
    const std::string inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
    const std::string outer(static_cast<std::size_t>(depth) * 4, ' ');
    switch (value.kind) {
        case JsonValue::Kind::null:
            out += "null";
            return;
        case JsonValue::Kind::boolean:
            out += value.boolean ? "true" : "false";
            return;
        case JsonValue::Kind::integer:
            out += value.text;
            return;
        case JsonValue::Kind::real:
            out += format_real(value.real);
            return;
        case JsonValue::Kind::string:
            append_json_string(out, value.text);
            return;
        case JsonValue::Kind::array:
            if (value.elements.empty()) {
                out += "[]";
                return;
            }
            out += "[";
            for (std::size_t i = 0; i < value.elements.size(); ++i) {
                // The comma goes before each item but the first, so none trails after the last;
                // the line end follows it.
                out += i == 0 ? "" : ",";
                out += line_end;
                out += inner;
                write_value(out, value.elements[i], line_end, depth + 1);
            }
            out += line_end;
            out += outer + "]";
            return;
        case JsonValue::Kind::object:
            if (value.members.empty()) {
                out += "{}";
                return;
            }
            out += "{";
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                out += i == 0 ? "" : ",";
                out += line_end;
                out += inner;
                append_json_string(out, value.members[i].key);
                out += ": ";
                write_value(out, value.members[i].value, line_end, depth + 1);
            }
            out += line_end;
            out += outer + "}";
            return;
    }
}

}  // namespace

// The text ends with the value itself; no line end is added after it.
std::string write(const JsonValue& value, std::string_view line_end) {
    std::string out;
    write_value(out, value, line_end, 0);
    return out;
}

// Null is accepted, so the result of find_member can be passed in directly; a kind other than a
// number gives nullopt.
std::optional<double> number(const JsonValue* value) {
    if (value == nullptr)
        return std::nullopt;
    if (value->kind == JsonValue::Kind::real)
        return value->real;
    if (value->kind == JsonValue::Kind::integer)
        return literal_to_double(value->text);
    return std::nullopt;
}

std::optional<std::string> string_member(std::string_view text, std::string_view name) {
    // The reader relies on well-formed UTF-8, so this comes before the parse.
    if (!is_utf8(text))
        return std::nullopt;
    try {
        const JsonValue doc = parse_json(text, JsonDialect::strict);
        if (doc.kind != JsonValue::Kind::object)
            return std::nullopt;
        const JsonValue* member = find_member(doc, name);
        if (member == nullptr || member->kind != JsonValue::Kind::string)
            return std::nullopt;
        return member->text;
    } catch (const std::exception&) {
        // Malformed text and a missing or non-string member look the same to the caller.
        return std::nullopt;
    }
}

std::optional<std::string> string_member(const char* text, std::string_view name) {
    // A string_view may not be built from a null pointer, so null is answered here.
    if (text == nullptr)
        return std::nullopt;
    return string_member(std::string_view(text), name);
}

}  // namespace json

}  // namespace core
