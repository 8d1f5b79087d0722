/*
 * Selects inputs by table name and tracks which physical codes hold each name down.
 */
#include "platform/input_state.h"

#include "platform/key_names.h"

namespace platform {

InputFilter::InputFilter(const std::vector<std::string>& only) {
    if (only.empty())
        return;
    all_ = false;
    keys_ = false;
    buttons_ = false;
    for (const std::string& name : only) {
        // Throws for an unknown name; aliases end up stored under their table name.
        const KeyDef& key = lookup_key(name);
        names_.insert(key.name);
        if (key.mouse != MouseButton::none)
            buttons_ = true;
        else
            keys_ = true;
    }
}

// True only for the first code holding a name; a repeated press of the same code changes nothing.
bool HeldInputs::press(std::uint32_t code, std::string_view name) {
    if (!names_.emplace(code, name).second)
        return false;
    return ++counts_[name] == 1;
}

// Uses the name recorded at the press, even if the code now maps to another. An unrecorded code
// reports name_now unless another code holds that name.
std::optional<std::string_view> HeldInputs::release(std::uint32_t code,
                                                    std::optional<std::string_view> name_now) {
    auto held = names_.find(code);
    if (held == names_.end()) {
        if (!name_now || counts_.contains(*name_now))
            return std::nullopt;
        return name_now;
    }
    const std::string_view name = held->second;
    names_.erase(held);
    auto count = counts_.find(name);
    if (--count->second > 0)
        return std::nullopt;
    counts_.erase(count);
    return name;
}

}  // namespace platform
