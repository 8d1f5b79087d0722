#include "macro/executor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/number_format.h"
#include "core/post.h"
#include "core/services.h"
#include "core/state.h"
#include "core/text.h"
#include "macro/addon_runner.h"
#include "macro/command_split.h"
#include "macro/numbers.h"

namespace macro {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEscapedComma = "\\,";
constexpr std::string_view kPlaceholder = "[SEP_TEMP_PLACEHOLDER_92332]";
constexpr platform::Clock::duration kSlice = 100ms;
// The plain pause before every step of a sequence.
constexpr platform::Clock::duration kStepPause = 100ms;
// A century: longer sleeps are cut to it, so the end of a sleep stays within the clock's range.
constexpr double kLongestSleepSeconds = 100.0 * 365 * 24 * 3600;

// A value in a command that cannot be used. Inside a repeat block it becomes the block's error
// message; anywhere else it ends the command.
class ValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

platform::Keyboard& backend(const std::shared_ptr<platform::Keyboard>& kb) {
    if (!kb)
        throw platform::KeyboardError("no keyboard backend is set");
    return *kb;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Plain split, every occurrence counts; an empty text gives one empty piece.
std::vector<std::string> split_plain(std::string_view text, char mark) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(mark, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Key names: lower case, cut at "+", each trimmed.
std::vector<std::string> key_names(std::string_view text) {
    std::vector<std::string> names = split_plain(app::to_lower(text), '+');
    for (auto& name : names)
        name = app::trim(name);
    return names;
}

// The text without its first and its last character (a group's parentheses).
std::string strip_group(std::string_view text) {
    auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (text.empty())
        return {};
    std::size_t begin = 1;
    while (begin < text.size() && is_continuation(text[begin]))
        ++begin;
    std::size_t end = text.size() - 1;
    while (end > 0 && is_continuation(text[end]))
        --end;
    if (end <= begin)
        return {};
    return std::string(text.substr(begin, end - begin));
}

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Seconds for a pause, hold or delay: a finite decimal number.
double parse_seconds(std::string_view text) {
    std::optional<double> value = parse_decimal(text);
    if (!value)
        throw ValueError(in_quotes(text) + " is not a number");
    if (!std::isfinite(*value))
        throw ValueError(in_quotes(text) + " is not a finite number");
    return *value;
}

// A repeat count: a whole number.
std::int64_t parse_repeat_count(std::string_view text) {
    std::optional<std::int64_t> value = parse_count(text);
    if (!value)
        throw ValueError(in_quotes(text) + " is not a whole number");
    return *value;
}

// Lifts the keys in reverse order, each even when an earlier one failed; returns the first
// failure.
std::exception_ptr release_keys(const std::shared_ptr<platform::Keyboard>& kb,
                                const std::vector<std::string>& down) {
    std::exception_ptr first_failure;
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        try {
            backend(kb).key_up(*it);
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
    }
    return first_failure;
}

// Carries out commands in one set of surroundings.
class Runner {
  public:
    explicit Runner(const Surroundings& where) : where_(where) {}

    void keypress(const std::string& keycombo_str, Call call) {
        if (call != Call::top) {
            run_command(keycombo_str, call);
            return;
        }
        // The top of a command: nothing may escape a macro thread.
        try {
            run_command(keycombo_str, call);
        } catch (const std::exception& e) {
            fail(std::string(" Error: Command stopped: ") + e.what(), std::current_exception());
        } catch (...) {
            fail(" Error: Command stopped: unknown failure", std::current_exception());
        }
    }

    bool special_command_check(const std::string& keycombo_str) {
        const std::string text = app::trim(keycombo_str);
        if (text == "<stop>") {
            stop_listening();
            return true;
        }
        if (text == "<cancel>") {
            cancel_flag() = true;
            log(" 🫷 Attempting to cancel all previous commands...");
            return true;
        }
        if (text == "<pause>") {
            paused_flag() = true;
            log(" 🙉 Paused listening. Waiting for resume command...");
            return true;
        }
        if (text == "<resume>") {
            paused_flag() = false;
            log(" 🔊 Resumed listening.");
            return true;
        }
        return false;
    }

    void app_time_sleep(double seconds) {
        if (cancelled())
            return;
        if (std::isnan(seconds))
            throw ValueError("sleep length must be a number");
        if (seconds < 0)
            throw ValueError("sleep length must be non-negative");
        // A dry run has no one to wait for.
        if (where_.dry)
            return;
        // Slices of 0.1 s, each slept up to its own deadline, so oversleeping in one slice is
        // taken back by the next instead of adding up over a long pause.
        const std::shared_ptr<platform::Clock> time = clock();
        const platform::Clock::time_point start = time->now();
        const platform::Clock::time_point end =
            start + platform::seconds_to_duration(std::min(seconds, kLongestSleepSeconds));
        platform::Clock::time_point slice_end = start + kSlice;
        while (slice_end < end) {
            time->sleep_until(slice_end);
            if (cancelled())
                return;
            slice_end += kSlice;
        }
        time->sleep_until(end);
    }

    void type_string(const std::string& text_to_type, double delay) {
        backend(keyboard()).type_text(text_to_type, delay);
    }

    void start_macro_thread(std::string command) {
        const std::shared_ptr<const app::Services> s = services();
        if (s->start_macro_thread) {
            s->start_macro_thread(std::move(command));
            return;
        }
        try {
            std::thread([command = std::move(command)] {
                macro_keypress(command, Call::top);
            }).detach();
        } catch (const std::exception& e) {
            log(std::string(" Error: Could not start a macro thread: ") + e.what());
        }
    }

  private:
    std::shared_ptr<const app::Services> services() const {
        return where_.services ? where_.services : app::services();
    }

    std::shared_ptr<platform::Clock> clock() const {
        std::shared_ptr<platform::Clock> set = services()->clock;
        return set ? set : platform::system_clock();
    }

    std::shared_ptr<platform::Keyboard> keyboard() const { return services()->keyboard; }

    std::atomic<bool>& cancel_flag() const {
        return where_.cancel ? *where_.cancel : app::cancel_command_signal;
    }
    std::atomic<bool>& paused_flag() const {
        return where_.paused ? *where_.paused : app::listening_is_paused;
    }
    bool cancelled() const { return cancel_flag().load(); }

    void log(const std::string& message) const {
        if (where_.log)
            where_.log(message);
        else
            app::print_to_ui(message);
    }

    // A failure the command reports: its line in the log, and the failure to whoever wants it.
    void fail(const std::string& message, std::exception_ptr cause = nullptr) const {
        log(message);
        if (where_.on_failure)
            where_.on_failure(step_, message, std::move(cause));
    }

    void stop_listening() const {
        const std::shared_ptr<const app::Services> s = services();
        if (s->stop_listening) {
            s->stop_listening();
        } else {
            app::post_to_ui(0, [] { app::is_listening = false; });
        }
    }

    // Each form returns whether a top-level call goes on to log " Command complete.".

    bool run_hold(const std::string& rest) {
        std::size_t colon = rest.find(':');
        double seconds = 0.0;
        try {
            if (colon == std::string::npos) {
                throw ValueError("expected a duration and keys separated by ':', got " +
                                 in_quotes(rest));
            }
            seconds = parse_seconds(rest.substr(0, colon));
        } catch (const ValueError& e) {
            fail(std::string(" Error: Invalid hold: function values. (") + e.what() + ")");
            return false;
        }
        const std::vector<std::string> keys = key_names(rest.substr(colon + 1));
        const std::shared_ptr<platform::Keyboard> kb = keyboard();

        std::vector<std::string> down;
        bool all_down = true;
        std::exception_ptr failure;
        try {
            for (const auto& key : keys) {
                try {
                    backend(kb).key_down(key);
                } catch (const std::exception& e) {
                    fail(" Error pressing down key '" + key + "': " + e.what(),
                         std::current_exception());
                    all_down = false;
                    break;
                }
                down.push_back(key);
            }
            if (all_down)
                app_time_sleep(seconds);
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever happened above, every key that went down comes up again.
        std::exception_ptr release_failure = release_keys(kb, down);
        if (failure)
            std::rethrow_exception(failure);
        if (release_failure)
            std::rethrow_exception(release_failure);
        return all_down;
    }

    bool run_wait(const std::string& rest) {
        double seconds = 0.0;
        try {
            seconds = parse_seconds(rest);
        } catch (const ValueError& e) {
            fail(" Error: Invalid wait duration '" + rest + "'. Must be a number. (" + e.what() +
                 ")");
            return false;
        }
        log(" 💤 Waiting for " + app::format_real(seconds) + " seconds...");
        app_time_sleep(seconds);
        return true;
    }

    bool run_repeat(const std::string& text) {
        try {
            std::vector<std::string> fields = command_str_split(text, ":");
            fields.erase(fields.begin());
            if (fields.size() != 4) {
                throw ValueError("expected count:delay:last delay:(sequence), got " +
                                 std::to_string(fields.size()) + " fields after 'repeat:'");
            }
            const std::string& count_text = fields[0];
            const std::string& delay_text = fields[1];
            const std::string& last_delay_text = fields[2];
            const std::string sequence = strip_group(fields[3]);
            std::int64_t count = parse_repeat_count(count_text);
            if (where_.dry)
                count = std::min<std::int64_t>(count, 1);

            for (std::int64_t pass = 0; pass < count; ++pass) {
                if (cancelled())
                    return false;
                const std::vector<std::string> branches =
                    command_str_split(sequence, app::separator_concurrent);
                if (branches.size() > 1) {
                    for (const auto& branch : branches) {
                        start_macro_thread("repeat:" + count_text + ":" + delay_text + ":0:(" +
                                           branch + ")");
                    }
                } else {
                    for (const auto& item : command_str_split(sequence, app::separator)) {
                        if (cancelled())
                            return false;
                        keypress(item, Call::nested);
                        app_time_sleep(parse_seconds(delay_text));
                    }
                }
                app_time_sleep(parse_seconds(last_delay_text));
            }
            return true;
        } catch (const ValueError& e) {
            step_ = text;  // an item's failure that escaped is the block's
            fail(std::string(" Error: Invalid repeat: function values. Check syntax. ") + e.what());
            return false;
        }
    }

    void run_addon(const std::string& text) {
        std::vector<std::string> fields = command_str_split(text, ":");
        fields.erase(fields.begin());
        if (fields.size() != 2) {
            throw ValueError("expected an addon name and an argument group, got " +
                             std::to_string(fields.size()) + " fields after 'addon:'");
        }
        const std::vector<std::string> params = command_str_split(strip_group(fields[1]), ",");
        // The runner's own lines; the last one says why it could not start the addon.
        std::string last_line;
        AddonSurroundings addon_where{where_.addons_dir, services()->run_process,
                                      [&](const std::string& line) {
                                          last_line = line;
                                          log(line);
                                      }};
        const int status = handle_addon_command(fields[0], params, addon_where);
        // A dry run's launcher starts nothing and says 0: anything else is the runner's refusal.
        if (where_.dry && status != 0 && where_.on_failure)
            where_.on_failure(step_, last_line, nullptr);
    }

    void press_keys(const std::string& text) {
        const std::vector<std::string> names = key_names(text);
        try {
            const std::shared_ptr<platform::Keyboard> kb = keyboard();
            if (names.size() > 1) {
                backend(kb).chord(names);
            } else {
                backend(kb).press(names.front());
            }
        } catch (const std::exception& e) {
            fail(std::string(" An error occurred during key press: ") + e.what(),
                 std::current_exception());
        }
    }

    bool run_form(const std::string& text) {
        if (starts_with(text, "type:")) {
            type_string(text.substr(5), 0.06);
            return true;
        }
        if (starts_with(text, "hold:"))
            return run_hold(text.substr(5));
        if (starts_with(text, "wait:"))
            return run_wait(text.substr(5));
        if (starts_with(text, "repeat:"))
            return run_repeat(text);
        if (starts_with(text, "addon:")) {
            run_addon(text);
            return true;
        }
        press_keys(text);
        return true;
    }

    void run_command(const std::string& keycombo_str, Call call) {
        const bool initialCall = call == Call::top;
        const bool separated = call == Call::step;
        if (!initialCall && cancelled())
            return;
        if (initialCall)
            cancel_flag() = false;

        std::string text = app::trim(keycombo_str);
        log(" 🎮 Executing: " + text);
        if (special_command_check(text))
            return;

        text = app::replace_all(text, kEscapedComma, kPlaceholder);
        const std::vector<std::string> steps = command_str_split(text, app::separator);
        if (steps.size() > 1 && !separated) {
            for (const auto& step : steps) {
                clock()->sleep_for(kStepPause);
                keypress(app::trim(app::replace_all(step, kPlaceholder, ",")), Call::step);
            }
            if (initialCall)
                log(" Command complete.");
            return;
        }

        text = app::replace_all(text, kPlaceholder, ",");
        // The step a failure belongs to: the innermost form being carried out (left in place
        // when a failure escapes the form).
        const std::string outer_step = std::exchange(step_, text);
        const bool complete = run_form(text);
        step_ = outer_step;
        if (complete && initialCall)
            log(" Command complete.");
    }

    const Surroundings& where_;
    std::string step_;
};

}  // namespace

void set_keyboard(std::shared_ptr<platform::Keyboard> keyboard) {
    app::change_services([&](app::Services& s) { s.keyboard = std::move(keyboard); });
}

std::shared_ptr<platform::Keyboard> keyboard() {
    return app::services()->keyboard;
}

void set_clock(std::shared_ptr<platform::Clock> clock) {
    app::change_services([&](app::Services& s) { s.clock = std::move(clock); });
}

void set_macro_thread_starter(std::function<void(std::string)> starter) {
    app::change_services([&](app::Services& s) { s.start_macro_thread = std::move(starter); });
}

void set_stop_listening_hook(std::function<void()> hook) {
    app::change_services([&](app::Services& s) { s.stop_listening = std::move(hook); });
}

void macro_keypress(const std::string& keycombo_str, Call call) {
    macro_keypress(Surroundings{}, keycombo_str, call);
}

void macro_keypress(const Surroundings& where, const std::string& keycombo_str, Call call) {
    Runner(where).keypress(keycombo_str, call);
}

bool special_command_check(const std::string& keycombo_str) {
    const Surroundings program;
    return Runner(program).special_command_check(keycombo_str);
}

void app_time_sleep(double seconds) {
    const Surroundings program;
    Runner(program).app_time_sleep(seconds);
}

void type_string(const std::string& text_to_type, double delay) {
    const Surroundings program;
    Runner(program).type_string(text_to_type, delay);
}

void start_macro_thread(std::string command) {
    const Surroundings program;
    Runner(program).start_macro_thread(std::move(command));
}

void set_press_time(double seconds) {
    if (auto kb = keyboard())
        kb->set_press_time(seconds);
}

void release_all_keys() {
    try {
        if (auto kb = keyboard())
            kb->release_all();
    } catch (const std::exception& e) {
        app::print_to_ui(std::string(" Error releasing keys: ") + e.what());
    }
}

void close_keyboard() {
    try {
        if (auto kb = keyboard())
            kb->close();
    } catch (const std::exception& e) {
        app::print_to_ui(std::string(" Error releasing keys: ") + e.what());
    }
}

}  // namespace macro
