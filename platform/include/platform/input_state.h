#pragma once

// What the input observers of every OS share (input_observer.h): which names are wanted, and the
// keys and buttons down, so that a held key is one press and one release.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The `only` of observe_input.
class InputFilter {
  public:
    // Names or aliases of keys, mouse buttons and the wheel (key_names.h); empty wants
    // everything. An unknown name (also "") throws UnknownKeyError.
    explicit InputFilter(const std::vector<std::string>& only);

    bool wants_keys() const { return keys_; }
    bool wants_buttons() const { return buttons_; }
    // `name` is a main name.
    bool wants(std::string_view name) const { return all_ || names_.contains(name); }

  private:
    bool all_ = true;
    bool keys_ = true;
    bool buttons_ = true;
    std::set<std::string_view> names_;  // main names, pointing into the tables
};

// The keys and buttons down, by the code a backend knows them by (an X key code, a button
// number) and the name each went down as. Several codes may carry one name.
class HeldInputs {
  public:
    // Code `code` went down as `name`: true when the press is to be reported, false for a repeat
    // of a code already down or a name that another code holds down already.
    bool press(std::uint32_t code, std::string_view name);

    // Code `code` went up. The name whose release is to be reported: the one the code went down
    // as, once no other code holds that name; for a code that was not seen going down,
    // `name_now` (the name it carries now) unless another code holds that name. Nothing when
    // there is no release to report.
    std::optional<std::string_view> release(std::uint32_t code,
                                            std::optional<std::string_view> name_now);

    // The code went down as a name and has not come up.
    bool is_down(std::uint32_t code) const { return names_.contains(code); }

  private:
    std::map<std::uint32_t, std::string_view> names_;  // code -> name it went down as
    std::map<std::string_view, int> counts_;           // name -> codes down with it
};

}  // namespace platform
