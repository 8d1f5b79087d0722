/*
 * Keeps the X errors of chosen connections as text instead of letting them end the process. Trap
 * objects add and remove their connection in one registry, guarded by a mutex, and on_x_error
 * looks the failing connection up there. A registered one has its first error noted for
 * take_error; another goes to the handler that was installed before.
 */
#include "x_error_trap.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    // The first error not yet taken for each registered connection (empty: none).
    std::map<Display*, std::string> errors;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

// Never destroyed: a keyboard backend held by a global may drop its trap after static
// destructors have run.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

int on_x_error(Display* display, XErrorEvent* event) {
    Registry& reg = registry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.errors.find(display);
        if (it != reg.errors.end()) {
            if (it->second.empty()) {
                char text[256] = {};
                XGetErrorText(display, event->error_code, text, sizeof text);
                it->second = std::string(text) + ", request " +
                             std::to_string(static_cast<int>(event->request_code)) + "." +
                             std::to_string(static_cast<int>(event->minor_code));
            }
            return 0;
        }
        // Copied under the lock but called after its release, so a previous handler that itself
        // uses a trap does not deadlock on the mutex.
        previous = reg.previous;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.errors[display_].clear();
    if (!reg.installed) {
        reg.previous = XSetErrorHandler(on_x_error);
        reg.installed = true;
    }
}

XErrorTrap::~XErrorTrap() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.errors.erase(display_);
}

std::optional<std::string> XErrorTrap::take_error() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.errors.find(display_);
    if (it == reg.errors.end() || it->second.empty())
        return std::nullopt;
    std::string error = std::move(it->second);
    // A moved-from string has unspecified content, and only an empty one means no error.
    it->second.clear();
    return error;
}

}  // namespace platform
