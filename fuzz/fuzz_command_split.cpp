// Command splitting. The first byte of the input picks the separator (one of the macro language's
// marks, or up to eight bytes taken from the input), the rest is the command text. Rules:
// - there is always at least one piece;
// - the pieces, joined by the separator with only white space added around them, give back the
//   command (where the command holds U+E000, with that character read as the separator, for
//   separators that are UTF-8 text without U+E000);
// - a piece never holds the separator outside parentheses;
// - a piece never starts or ends with white space, apart from a separator it keeps at its end
//   (checked for separators that are UTF-8 text: other bytes may join the piece's last bytes
//   into a character the piece alone does not hold).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "macro/parse.h"
#include "platform/utf8.h"

namespace {

constexpr std::string_view kPrivateMark = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kMarks[] = {",", "<||>", ":", "+"};

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces)
        out += "\n  " + fuzz::shown(p);
    return out;
}

// Lengths of the white-space characters that can start at `pos`: a character counts only when
// it is complete within the text (a piece is trimmed on its own, so a character cut by the
// separator may count as white space on one side and not on the other).
std::vector<std::size_t> space_lengths_at(std::string_view text, std::size_t pos) {
    std::vector<std::size_t> lengths;
    for (std::size_t len = 1; len <= 4 && pos + len <= text.size(); ++len) {
        std::size_t found = 0;
        if (core::is_space_at(text.substr(pos, len), 0, &found) && found == len)
            lengths.push_back(len);
    }
    return lengths;
}

// Positions reachable from `from` over white space only.
std::vector<bool> over_space(std::string_view text, const std::vector<bool>& from) {
    std::vector<bool> reach = from;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (!reach[pos])
            continue;
        for (std::size_t len : space_lengths_at(text, pos))
            reach[pos + len] = true;
    }
    return reach;
}

// Positions reachable from `from` by reading `literal` next.
std::vector<bool> over_literal(std::string_view text, const std::vector<bool>& from,
                               std::string_view literal) {
    std::vector<bool> reach(text.size() + 1, false);
    for (std::size_t pos = 0; pos + literal.size() <= text.size(); ++pos) {
        if (from[pos] && text.compare(pos, literal.size(), literal) == 0)
            reach[pos + literal.size()] = true;
    }
    return reach;
}

// Whether text = ws* p0 ws* (sep ws* p1 ws*)* ... with the given pieces.
bool rebuilds(std::string_view text, const std::vector<std::string>& pieces,
              std::string_view separator) {
    std::vector<bool> reach(text.size() + 1, false);
    reach[0] = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            reach = over_space(text, over_literal(text, reach, separator));
        reach = over_space(text, reach);
        reach = over_space(text, over_literal(text, reach, pieces[i]));
    }
    return reach[text.size()];
}

// Offset of a separator outside parentheses in a piece, or npos. Separators are read left to
// right without overlap before the parentheses count, as the splitter does.
std::size_t unprotected_separator(std::string_view piece, std::string_view separator) {
    int depth = 0;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, separator.size(), separator) == 0) {
            if (depth == 0)
                return i;
            i += separator.size();
            continue;
        }
        if (piece[i] == '(')
            ++depth;
        else if (piece[i] == ')' && depth > 0)
            --depth;
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view separator;
    const auto choice = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    if (choice < 0x80) {
        separator = kMarks[choice % std::size(kMarks)];
    } else {
        std::size_t len = (choice & 7u) + 1;
        if (input.size() < len)
            return 0;
        separator = input.substr(0, len);
        input.remove_prefix(len);
    }
    const std::string_view command = input;

    const std::vector<std::string> pieces = macro::command_str_split(command, separator);
    const std::string context = "command " + fuzz::shown(command) + " separator " +
                                fuzz::shown(separator) + " pieces" + joined(pieces);

    if (pieces.empty())
        fuzz::broken("no piece at all", context);

    const bool holds_mark = command.find(kPrivateMark) != std::string_view::npos;
    const bool separator_is_text = platform::is_utf8(separator);
    // Splitting works on characters; a separator that is no UTF-8 text can swallow the first
    // byte of a U+E000 in the command, which then no longer reads as the separator, and one that
    // holds U+E000 itself makes "read as the separator" circular.
    if (!holds_mark ||
        (separator_is_text && separator.find(kPrivateMark) == std::string_view::npos)) {
        const std::string as_written = core::replace_all(command, kPrivateMark, separator);
        if (!rebuilds(as_written, pieces, separator))
            fuzz::broken("the pieces joined by the separator do not give the command back",
                         context);
    }

    for (const std::string& piece : pieces) {
        // A U+E000 inside parentheses comes back as the separator and may line up with the text
        // around it differently; the rule is for commands that do not hold the character.
        if (!holds_mark) {
            if (auto at = unprotected_separator(piece, separator); at != std::string_view::npos) {
                fuzz::broken(
                    "a piece holds the separator outside parentheses",
                    context + "\n  in " + fuzz::shown(piece) + " at byte " + std::to_string(at));
            }
        }
        if (!separator_is_text)
            continue;
        std::size_t len = 0;
        if (!piece.empty() && core::is_space_at(piece, 0, &len))
            fuzz::broken("a piece starts with white space", context);
        std::string_view rest = piece;
        while (rest.ends_with(separator))
            rest.remove_suffix(separator.size());
        if (rest.size() == piece.size() && core::trim_right(piece) != piece)
            fuzz::broken("a piece ends with white space", context);
    }
    return 0;
}
