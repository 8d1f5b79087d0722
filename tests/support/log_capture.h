#pragma once
// Every message the program logs while a LogCapture lives, from any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
  public:
    LogCapture();   // attaches the log observer
    ~LogCapture();  // detaches it
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();
    // True when some line holds `text`.
    bool contains(const std::string& text) const;
    // How many lines hold `text`.
    int count(const std::string& text) const;
    // Waits (polling, no event loop) until some line holds `text`.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // All lines joined by line breaks: a failed assertion then shows the whole log.
    std::string text() const;

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace testing_support
