#include "core/log.h"

#include <cstdio>
#include <memory>

#include "core/post.h"
#include "core/published.h"

namespace app {

namespace {
using Sink = std::function<void(const std::string&)>;
Published<Sink> g_log_area;
Published<Sink> g_observer;
}  // namespace

void print_to_ui(const std::string& message) {
    try {
        std::string line = message + "\n";
        // One write per line, so lines of different threads never mix within a line.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        if (auto observer = g_observer.load(); *observer)
            (*observer)(message);
        auto area = g_log_area.load();
        if (*area) {
            post_to_ui(0, [area, message] { (*area)(message); });
        }
    } catch (...) {
        // The log is the last place to report a failure; it must never throw.
    }
}

void attach_log_area(std::function<void(const std::string&)> append) {
    g_log_area.store(std::move(append));
}
void detach_log_area() {
    g_log_area.store(nullptr);
}
void set_log_observer(std::function<void(const std::string&)> observer) {
    g_observer.store(std::move(observer));
}

}  // namespace app
