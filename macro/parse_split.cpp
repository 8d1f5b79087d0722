// The parser's cuts: a text cut into pieces at one kind of mark, parenthesised groups left whole,
// and the one escape of the language, the escaped comma.

#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "core/text.h"
#include "macro/parse.h"

namespace macro {

namespace {

// A comma that does not separate steps, and its first spelling, which still reads the same.
constexpr std::string_view kEscapedComma = "\\,";
constexpr std::string_view kEscapedCommaOldSpelling = "[SEP_TEMP_PLACEHOLDER_92332]";
// U+E000 in UTF-8: in a command it stands for the separator of the cut that meets it.
constexpr std::string_view kSeparatorStandIn = "\xEE\x80\x80";

// The length of the escaped comma at `at`, or 0.
std::size_t escape_at(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(kEscapedComma))
        return kEscapedComma.size();
    if (rest.starts_with(kEscapedCommaOldSpelling))
        return kEscapedCommaOldSpelling.size();
    return 0;
}

// The length of the separator (or U+E000 standing for it) at `at`, or 0.
std::size_t separator_at(std::string_view text, std::size_t at, std::string_view separator) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(separator))
        return separator.size();
    if (rest.starts_with(kSeparatorStandIn))
        return kSeparatorStandIn.size();
    return 0;
}

// One piece as it is gathered: its text, with separators inside parentheses and escapes written
// out, and where the first and the last of those stand. They are never white space, so only
// the plain text before the first and after the last is trimmed.
class Piece {
  public:
    void plain(char c) { text_ += c; }
    void kept(std::string_view written) {
        if (first_kept_ == std::string::npos)
            first_kept_ = text_.size();
        text_ += written;
        after_last_kept_ = text_.size();
    }

    std::string take() {
        std::string out;
        if (first_kept_ == std::string::npos) {
            out = core::trim(text_);
        } else {
            const std::string_view text = text_;
            out = core::trim_left(text.substr(0, first_kept_));
            out += text.substr(first_kept_, after_last_kept_ - first_kept_);
            out += core::trim_right(text.substr(after_last_kept_));
        }
        *this = Piece();
        return out;
    }

  private:
    std::string text_;
    std::size_t first_kept_ = std::string::npos;
    std::size_t after_last_kept_ = 0;
};

// Cuts `text` at `separator` outside parentheses. With `escapes`, an escaped comma never cuts
// and comes out as ",". Separators are read before parentheses count, left to right without
// overlap; a ")" without its "(" is a plain character, and a "(" never closed keeps every later
// separator from cutting.
std::vector<std::string> cut(std::string_view text, std::string_view separator, bool escapes) {
    std::vector<std::string> pieces;
    Piece piece;
    int depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t escape = escapes ? escape_at(text, i) : 0) {
            piece.kept(",");
            i += escape;
            continue;
        }
        if (const std::size_t mark = separator_at(text, i, separator)) {
            if (depth == 0) {
                pieces.push_back(piece.take());
            } else {
                piece.kept(separator);
            }
            i += mark;
            continue;
        }
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        }
        piece.plain(c);
        ++i;
    }
    pieces.push_back(piece.take());
    return pieces;
}

}  // namespace

std::vector<std::string> command_str_split(std::string_view command, std::string_view separator) {
    return cut(command, separator, false);
}

std::vector<std::string> split_steps(std::string_view text) {
    return cut(text, core::separator, true);
}

std::string resolve_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t escape = escape_at(text, i)) {
            out += ',';
            i += escape;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace macro
