#include "profiles/window_rules.h"

#include <array>

#include "core/text.h"

namespace profiles {

namespace {

// Lower case, with the final sigma "ς" as the sigma "σ": a word cut by a match text or a title
// ends elsewhere than in the other.
std::string folded(std::string_view text) {
    return core::replace_all(core::to_lower(text), "\xCF\x82", "\xCF\x83");
}

}  // namespace

const WindowRule* rule_for_window(std::span<const WindowRule> rules,
                                  const platform::FocusedWindow& window) {
    if (window.own_process)
        return nullptr;
    const std::array texts = {folded(window.program), folded(window.class_name),
                              folded(window.class_group), folded(window.title)};
    for (const WindowRule& rule : rules) {
        const std::string match = folded(rule.match);
        if (core::trim(match).empty())
            continue;
        for (const std::string& text : texts) {
            if (text.find(match) != std::string::npos)
                return &rule;
        }
    }
    return nullptr;
}

}  // namespace profiles
