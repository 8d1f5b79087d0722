#pragma once

// The names of the values the user sets: the six of settings.json and the members of
// options.json. The owner of these values (core/config.h) tells its subscribers by these names
// which value changed.

#include <span>

namespace core {

enum class Setting {
    // settings.json
    mic_index,
    buffer_size,
    debounce_time,
    active_profile,
    tos_accepted_version,
    update_postponed,
    // options.json
    ignore_other_speech,
    push_to_talk,
    push_to_talk_key,
    push_to_talk_release_delay,
    window_profiles,
    key_press_time,
    start_listening_at_launch,
};

// The member's name in its file ("buffer_size", "push_to_talk_key").
const char* setting_name(Setting setting);

// True for a member of options.json, false for one of settings.json.
bool in_options_file(Setting setting);

// Every member of options.json, in the order the file holds them.
std::span<const Setting> option_settings();

}  // namespace core
