// Threads that each log a block (one nested in it) and end, round after round, then "done": the
// message log's blocks in a process of their own, whose first thread-local data is the log's.
// Each line on standard output as the log writes it.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/post.h"

namespace core {
// No event loop here: as post_to_ui says then, the task is dropped (no log area is attached).
bool post_to_ui(int, std::function<void()>) {
    return false;
}
}  // namespace core

int main() {
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                const std::string name = "thread " + std::to_string(t);
                core::LogBlock block;
                core::print_to_ui(name + " first");
                {
                    core::LogBlock inner;
                    core::print_to_ui(name + " second");
                }
                core::print_to_ui(name + " third");
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    core::print_to_ui("done");
    return 0;
}
