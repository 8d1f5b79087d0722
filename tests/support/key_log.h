#pragma once
// The key recorder's output (tests/rig/key_recorder.cpp), read back into events.

#include <string>
#include <vector>

namespace testing_support {

// A key event, or a mouse button event: sym "button<N>" (N the X button number, also in `code`),
// `state` the modifier and button mask before it.
struct RecordedKey {
    bool press = false;
    unsigned long time = 0;  // X server time, ms
    int code = 0;            // key code, or button number
    std::string sym;
    std::string text;        // what the press types ("" for releases and buttons)
    unsigned state = 0;      // buttons only
    double monotonic = 0.0;  // read time (seconds) when the recorder ran with --monotonic
    // "press a", "release Control_L": what stream comparisons look at.
    std::string brief() const { return (press ? "press " : "release ") + sym; }
};

// Every press and release line of `output`, keys and buttons, in order; other lines are skipped.
std::vector<RecordedKey> parse_key_log(const std::string& output);

// brief() of each event.
std::vector<std::string> key_briefs(const std::vector<RecordedKey>& events);

// The presses whose keysym is `sym`.
int count_presses(const std::vector<RecordedKey>& events, const std::string& sym);

}  // namespace testing_support
