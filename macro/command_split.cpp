/*
 * Splits a command by turning each separator into one mark character, then walking the text while
 * counting open parentheses. Cutting "a:(b:c):d" at ":" gives "a", "(b:c)" and "d".
 */
#include "macro/command_split.h"

#include "core/text.h"

namespace macro {

namespace {
// U+E000, the first character of the private use area, in UTF-8.
constexpr std::string_view kMark = "\xEE\x80\x80";
}  // namespace

std::vector<std::string> command_str_split(std::string_view command, std::string_view separator) {
    std::string text = app::replace_all(command, separator, kMark);
    std::vector<std::string> pieces;
    std::string piece;
    int depth = 0;
    auto close_piece = [&] {
        // Marks that were kept inside parentheses become the separator again.
        pieces.push_back(app::replace_all(app::trim(piece), kMark, separator));
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, kMark.size(), kMark) == 0) {
            if (depth == 0) {
                close_piece();
            } else {
                piece.append(kMark);
            }
            i += kMark.size();
            continue;
        }
        char c = text[i];
        // A stray ")" leaves the depth at 0; an unclosed "(" keeps the rest of the text in one
        // piece.
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        }
        piece += c;
        ++i;
    }
    close_piece();
    return pieces;
}

}  // namespace macro
