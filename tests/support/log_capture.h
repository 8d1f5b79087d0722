#pragma once
// Every message the program logs while a LogCapture lives, from any thread, with the time it was
// logged.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
  public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point at;  // when it was logged
        std::string line;
    };

    LogCapture();  // attaches the log observer
    // Also runs `on_line` for each line, on the logging thread, before the line is kept: for a
    // test that makes something happen at the moment a line is logged.
    explicit LogCapture(std::function<void(const std::string&)> on_line);
    ~LogCapture();  // detaches it
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // The lines with the time each was logged.
    std::vector<Entry> entries() const;
    void clear();
    // True when some line holds `text`.
    bool contains(const std::string& text) const;
    // How many lines hold `text`.
    int count(const std::string& text) const;
    // How many lines are exactly `line`.
    int count_line(const std::string& line) const;
    // How many lines start with `prefix`.
    int count_prefix(const std::string& prefix) const;
    // Index of the first line at or after `from` that is exactly `line`.
    std::optional<std::size_t> find_line(const std::string& line, std::size_t from = 0) const;
    // When each line that is exactly `line` was logged, in order.
    std::vector<Clock::time_point> times_of(const std::string& line) const;
    // Waits (polling, no event loop) until some line holds `text`.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // All lines joined by line breaks: a failed assertion then shows the whole log.
    std::string text() const;

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<Entry> entries;
    };
    template <typename Match>
    int count_if(Match match) const;

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace testing_support
