#pragma once

// What the program and its key guardian say to each other (see platform/key_guardian.h): lines of
// text, from the program to the guardian only.
//   state TOKEN TOKEN ...   everything the keyboard backend holds now (also none: "state")
//   bye                     the program has undone everything and ends
// The guardian keeps the last whole state line; other lines are ignored.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::guardian {

inline constexpr std::string_view kGoodbyeLine = "bye\n";
// A line longer than this is dropped whole (no state is that long).
inline constexpr std::size_t kLongestLine = 64 * 1024;

// The state line for `held`; tokens that are empty or hold white space are left out.
std::string state_line(const std::set<std::string>& held);

// The guardian's reading of what the program sends, in pieces as they arrive.
class Reader {
  public:
    void take(std::string_view bytes);

    // The tokens of the last whole state line, in its order.
    const std::vector<std::string>& held() const { return held_; }
    // Whether the program said goodbye; lines after it are ignored.
    bool goodbye() const { return goodbye_; }

  private:
    void take_line(std::string_view line);

    std::string partial_;
    bool skipping_ = false;  // inside a line that is too long, up to its end
    std::vector<std::string> held_;
    bool goodbye_ = false;
};

}  // namespace platform::guardian
