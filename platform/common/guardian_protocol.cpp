/*
 * Writes the set of held keys as one line and reads such lines back from a byte stream cut at
 * arbitrary places. Reader gathers bytes up to a newline before it interprets them, so a
 * half-received state never replaces the previous one.
 */
#include "guardian_protocol.h"

namespace platform::guardian {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// The set's sorted order fixes the token order: {"shift", "a"} gives "state a shift".
std::string state_line(const std::set<std::string>& held) {
    std::string line = "state";
    for (const std::string& token : held) {
        bool usable = !token.empty();
        for (char c : token)
            usable = usable && !is_space(c);
        if (usable)
            line += " " + token;
    }
    return line + "\n";
}

void Reader::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!skipping_) {
            // Checked before appending, so a stream without newlines cannot grow the buffer past
            // the limit.
            if (partial_.size() + piece.size() > kLongestLine) {
                partial_.clear();
                skipping_ = true;
            } else {
                partial_.append(piece);
            }
        }
        if (end == std::string_view::npos)
            return;
        if (!skipping_)
            take_line(partial_);
        partial_.clear();
        skipping_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void Reader::take_line(std::string_view line) {
    if (goodbye_)
        return;
    if (line == kGoodbyeLine.substr(0, kGoodbyeLine.size() - 1)) {
        goodbye_ = true;
        return;
    }
    constexpr std::string_view kState = "state";
    // A space or the end must follow the word, so "stated a" is ignored.
    if (!line.starts_with(kState) || (line.size() > kState.size() && line[kState.size()] != ' '))
        return;
    std::vector<std::string> tokens;
    std::size_t at = kState.size();
    while (at < line.size()) {
        while (at < line.size() && is_space(line[at]))
            ++at;
        std::size_t end = at;
        while (end < line.size() && !is_space(line[end]))
            ++end;
        if (end > at)
            tokens.emplace_back(line.substr(at, end - at));
        at = end;
    }
    // Replaces rather than merges: a bare "state" empties the list.
    held_ = std::move(tokens);
}

}  // namespace platform::guardian
