/*
 * Turns the recorder's text output back into a list of events that tests can compare. A line is
 * recognised by its first word, split into fields and appended in the order it came; a line with
 * another first word is dropped. The two helpers work on the finished list, one reducing it to
 * short strings, the other counting the presses of one keysym.
 */
#include "tests/support/key_log.h"

#include <sstream>

namespace testing_support {

std::vector<RecordedKey> parse_key_log(const std::string& output) {
    std::vector<RecordedKey> events;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("buttonpress ") || line.starts_with("buttonrelease ")) {
            RecordedKey event;
            // The state field is read as hexadecimal: "buttonpress 5120 3 10 7.25" gives code 3,
            // sym "button3" and state 16.
            std::istringstream in(line);
            std::string kind;
            in >> kind >> event.time >> event.code >> std::hex >> event.state >> std::dec >>
                event.monotonic;
            event.press = kind == "buttonpress";
            event.sym = "button" + std::to_string(event.code);
            events.push_back(std::move(event));
            continue;
        }
        if (!line.starts_with("press ") && !line.starts_with("release "))
            continue;
        RecordedKey event;
        std::istringstream in(line);
        std::string kind;
        in >> kind >> event.time >> event.code >> event.sym;
        event.press = kind == "press";
        // The text runs from the first " [" to the last ']', so a typed ']' survives: " []]"
        // yields "]".
        const auto open = line.find(" [");
        const auto close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            event.text = line.substr(open + 2, close - open - 2);
            std::istringstream rest(line.substr(close + 1));
            rest >> event.monotonic;
        }
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<std::string> key_briefs(const std::vector<RecordedKey>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const auto& e : events)
        out.push_back(e.brief());
    return out;
}

int count_presses(const std::vector<RecordedKey>& events, const std::string& sym) {
    int n = 0;
    for (const auto& e : events)
        n += e.press && e.sym == sym ? 1 : 0;
    return n;
}

}  // namespace testing_support
