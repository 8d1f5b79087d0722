#pragma once
// What the tests of the desktop watchers (focused window, input observer) share on every OS;
// header-only, for the Windows tests too.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_observer.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"

namespace testing_support {

// One notification of an input observer, kept.
struct SeenInput {
    std::string name;
    bool press = false;
    bool synthetic = false;

    explicit SeenInput(const platform::ObservedInput& input)
        : name(input.name), press(input.press), synthetic(input.synthetic) {}
    // "press f13", "release mouse4".
    std::string brief() const { return (press ? "press " : "release ") + name; }
};

inline std::vector<std::string> briefs(const std::vector<SeenInput>& seen) {
    std::vector<std::string> out;
    for (const SeenInput& s : seen)
        out.push_back(s.brief());
    return out;
}

// Presses every key of the key table through `keyboard`, the lock keys twice (to leave their state
// as it was), one at a time: after each, `seen_count(n)` waits until n notifications have come
// and says whether they did. What an observer of everything should have seen, in order; stops
// early (with what was pressed so far) when one key is not seen.
inline std::vector<std::string> press_every_key(platform::Keyboard& keyboard,
                                                const std::function<bool(std::size_t)>& seen_count,
                                                std::string* missing) {
    std::vector<std::string> expected;
    for (const platform::KeyDef& key : platform::key_table()) {
        const std::string name(key.name);
        if (key.mouse != platform::MouseButton::none)
            continue;  // keys only: a click lands wherever the pointer is
        const bool lock = name == "capslock" || name == "numlock" || name == "scrolllock";
        for (int i = 0; i < (lock ? 2 : 1); ++i) {
            keyboard.press(name);
            expected.push_back("press " + name);
            expected.push_back("release " + name);
            // One key at a time: a key the backend binds to a spare X key code is read with the
            // binding it was sent with, before the code is bound anew for a later key.
            if (!seen_count(expected.size())) {
                *missing = name;
                return expected;
            }
        }
    }
    return expected;
}

// Starts a watcher 20 times with `start(handler)` and destroys each after a short while (0 to
// 30 ms, while the caller keeps the desktop busy). How many notifications came from a watcher
// after it had gone: none should.
template <typename Start>
int notifications_after_stop(Start start) {
    std::atomic<int> after_stop{0};
    for (int i = 0; i < 20; ++i) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        auto handler = [alive, &after_stop](const auto&) {
            if (!*alive)
                ++after_stop;
        };
        auto watcher = start(handler);
        // Stops at different points of the watcher's work, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 10));
        watcher.reset();
        *alive = false;
    }
    return after_stop;
}

}  // namespace testing_support
