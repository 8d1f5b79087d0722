#pragma once

// The program's options file, config/options.json: what the six settings of settings.json do not
// hold. This header is the file's form (members, ranges, reading and writing); the values in
// force, their changes and their readers are the owner's (core/config.h).
//
// Members, in the order written, with their defaults:
//   "ignore_other_speech": true          speech that is no keyword is heard as unknown and
//                                        starts nothing
//   "push_to_talk": "off"                "off", "hold" (listens while the key is held) or
//                                        "toggle" (each press opens or closes listening)
//   "push_to_talk_key": ""               a key name of the command language ("f13",
//                                        "capslock") or a mouse button ("mouse4"); "" for none,
//                                        which leaves push-to-talk without effect
//   "push_to_talk_release_delay": 0.3    seconds listening stays open after a held key comes
//                                        up, from 0 to 2
//   "window_profiles": []                rules {"match": TEXT, "profile": NAME}: the first rule
//                                        whose text the focused window's program, class or
//                                        title holds makes its profile active
//   "key_press_time": 0.03               seconds every key, button and typed character stays
//                                        down, from 0.01 to 0.5
//   "start_listening_at_launch": false   listening starts by itself once the main window is up

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setting.h"

namespace core {

enum class PushToTalk { off, hold, toggle };

// "off", "hold", "toggle".
const char* push_to_talk_name(PushToTalk mode);
std::optional<PushToTalk> push_to_talk_from_name(std::string_view name);

// One rule of "window_profiles". Neither text is empty.
struct WindowProfileRule {
    std::string match;
    std::string profile;
    bool operator==(const WindowProfileRule&) const = default;
};

inline constexpr double kReleaseDelayMin = 0.0;
inline constexpr double kReleaseDelayMax = 2.0;
inline constexpr double kKeyPressTimeMin = 0.01;
inline constexpr double kKeyPressTimeMax = 0.5;

struct Options {
    bool ignore_other_speech = true;
    PushToTalk push_to_talk = PushToTalk::off;
    std::string push_to_talk_key;
    double push_to_talk_release_delay = 0.3;
    std::vector<WindowProfileRule> window_profiles;
    double key_press_time = 0.03;
    bool start_listening_at_launch = false;
    bool operator==(const Options&) const = default;
};

// True for a name push-to-talk can watch: a key name of the command language (an alias too) or
// a mouse button. "" is not one, nor are the wheel's steps.
bool is_push_to_talk_key(std::string_view name);

// The members of `a` and `b` that differ, in the order of the file.
std::vector<Setting> changed_options(const Options& a, const Options& b);

// The value of the option `member` for a log line, as the file writes it on one line ("hold",
// 0.05, true); the window rules by their count ("2 rules").
std::string shown_option(const Options& options, Setting member);

// What reading the options file gave: the options, each member that was missing or unusable at
// its default, and one warning line per problem (the whole file, or one member).
struct OptionsRead {
    Options options;
    std::vector<std::string> warnings;
};

// Reads the text of an options file (UTF-8). `shown_path` names the file in the warnings. A text
// that is not a JSON object gives the defaults and one warning; a member that is unusable gives
// its default and one warning; an unknown member one warning; a missing member its default
// without a word. "window_profiles" keeps its usable rules and warns once about the others. Key
// names are taken in any letter case and kept in lower case.
OptionsRead parse_options(std::string_view text, const std::string& shown_path);

// Reads the options file at `path`: a missing file gives the defaults without a warning; one
// that cannot be read the defaults and one warning.
OptionsRead read_options_file(const std::filesystem::path& path);

// The text of the options file for `options`: the settings file's writing form (json::write with
// the platform's line end), every member present.
std::string options_file_text(const Options& options);

// `options` made fit for the file: each number outside its range (or not finite) and each key
// that push-to-talk cannot watch at its default, key names in lower case, rules with an empty
// text dropped. What parse_options reads is already so.
Options fitted(Options options);

}  // namespace core
