#include "ui/settings_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/config.h"
#include "core/log.h"
#include "core/number_format.h"
#include "core/state.h"
#include "core/text.h"
#include "listener/listening.h"
#include "listener/sound_source.h"

namespace ui {

namespace {

// The text without surrounding white space and without a leading "+".
std::string number_part(const std::string& text) {
    std::string trimmed = core::trim(text);
    if (!trimmed.empty() && trimmed.front() == '+')
        trimmed.erase(0, 1);
    return trimmed;
}

template <typename T>
std::optional<T> parse_whole(const std::string& text) {
    const std::string digits = number_part(text);
    T value{};
    const char* first = digits.data();
    const char* last = first + digits.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    // Requiring ptr to reach the end refuses trailing text: "10.5" read as int stops at the point.
    // Overflow shows up in ec.
    if (digits.empty() || ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

std::optional<double> parse_real(const std::string& text) {
    const std::string digits = number_part(text);
    double value = 0.0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars also reads "inf" and "nan", so those need their own check.
    if (digits.empty() || ec != std::errc() || ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::string buffer_size_text(int frames) {
    const int frames_per_ms = listener::kSampleRate / 1000;
    const std::string ms =
        frames % frames_per_ms == 0
            ? std::to_string(frames / frames_per_ms)
            : core::format_one_decimal(static_cast<double>(frames) / frames_per_ms);
    return std::to_string(frames) + " → " + ms + " ms";
}

void update_frames_per_buffer(const std::string& new_val_str) {
    const std::optional<int> size = parse_whole<int>(new_val_str);
    if (!size) {
        core::print_to_ui("ERROR: Invalid buffer size selected.");
        return;
    }
    if (!core::set_frames_per_buffer(*size))
        return;
    core::print_to_ui("Latency set. New Buffer Size: " + std::to_string(*size));
    if (core::is_listening)
        listener::restart_listener();
}

void update_debounce_time(const std::string& val) {
    const std::optional<double> seconds = parse_real(val);
    if (!seconds)
        return;
    if (std::fabs(*seconds - core::DEBOUNCE_TIME.load()) <= 0.01)
        return;
    core::set_debounce_time(*seconds);
    core::print_to_ui("Debounce time set. New delay: " + core::format_one_decimal(*seconds) +
                      " seconds");
}

int debounce_slider_tenths(double seconds) {
    // std::clamp would let NaN through, and converting NaN to int is undefined.
    if (std::isnan(seconds))
        return kDebounceMinTenths;
    // Clamping first keeps the cast within int range: 1.26 gives 12.6, then 13; 7.0 gives 70, then
    // 30.
    const double tenths = std::round(
        std::clamp(seconds * 10.0, double{kDebounceMinTenths}, double{kDebounceMaxTenths}));
    return static_cast<int>(tenths);
}

std::string debounce_text(int tenths) {
    return core::format_one_decimal(tenths / 10.0);
}

}  // namespace ui
