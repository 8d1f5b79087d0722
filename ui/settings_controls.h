#pragma once

// The main window's two tuning controls: the audio buffer size and the debounce time.

#include <array>
#include <string>

namespace ui {

// The buffer sizes the drop-down offers, in frames per audio read.
inline constexpr std::array<const char*, 4> kBufferSizeChoices{"1024", "2048", "4096", "8192"};

// A buffer size as the drop-down shows it: the frames and the time one buffer holds at 16 kHz,
// "4096 → 256 ms" (a size that is not a multiple of 16 frames gets a tenth: "1000 → 62.5 ms").
std::string buffer_size_text(int frames);

// The debounce slider: 0.1 to 3.0 seconds in steps of 0.1, kept as whole tenths.
inline constexpr int kDebounceMinTenths = 1;
inline constexpr int kDebounceMaxTenths = 30;

// Applies a chosen buffer size (the drop-down's text). A text that is not a whole number is
// refused with a message; the size in force changes nothing; any other size is set, saved and
// logged, and a running listener is restarted to use it. UI thread.
void update_frames_per_buffer(const std::string& new_val_str);

// Applies a debounce time (the slider's value as text, in seconds). A value within 0.01 of the
// one in force changes nothing; any other is set, saved and logged. A running listener reads the
// new value at its next buffer. A text that is not a number changes nothing. UI thread.
void update_debounce_time(const std::string& val);

// The slider position for a debounce time: clamped to the slider's range and rounded to the
// nearest step.
int debounce_slider_tenths(double seconds);

// The slider's value as text, as the slider hands it on: "1.2".
std::string debounce_text(int tenths);

}  // namespace ui
