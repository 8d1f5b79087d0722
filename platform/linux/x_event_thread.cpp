#include "x_event_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

namespace {

// The connections of the watchers, and whether their I/O has failed. Xlib reports a broken
// connection to one process-wide handler, whose default ends the process, and then to the
// connection's exit handler, whose default ends it too. Ours note the break for the watchers'
// connections, so that every later call on them returns at once; any other connection goes to the
// handler there was before (the program's other connections end the process as they always did).
struct Connections {
    std::mutex mutex;
    std::map<Display*, bool> broken;  // the watchers' connections
    XIOErrorHandler previous = nullptr;
    bool installed = false;
};

Connections& connections() {
    static Connections* instance = new Connections;  // never destroyed
    return *instance;
}

int on_io_error(Display* display) {
    Connections& c = connections();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.broken.find(display);
        if (it != c.broken.end()) {
            it->second = true;
            return 0;
        }
        previous = c.previous;
    }
    return previous != nullptr ? previous(display) : 0;
}

void on_io_error_exit(Display*, void*) {
    // A watcher's connection: on_io_error has noted the break; nothing ends.
}

void register_connection(Display* display) {
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    c.broken[display] = false;
    if (!c.installed) {
        c.previous = XSetIOErrorHandler(on_io_error);
        c.installed = true;
    }
}

bool is_broken(Display* display) {
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    auto it = c.broken.find(display);
    return it != c.broken.end() && it->second;
}

void forget_connection(Display* display) {
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    c.broken.erase(display);
}

}  // namespace

XEventThread::XEventThread() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        const char* name = XDisplayName(nullptr);
        throw std::runtime_error(std::string("cannot open the X display '") +
                                 (name != nullptr ? name : "") + "'");
    }
    register_connection(display_);
    XSetIOErrorExitHandler(display_, on_io_error_exit, nullptr);
    errors_.emplace(display_);
    stop_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (stop_.get() < 0) {
        const int error = errno;
        errors_.reset();
        XCloseDisplay(display_);
        forget_connection(display_);
        throw std::runtime_error("cannot make an event descriptor: " + errno_text(error));
    }
}

XEventThread::~XEventThread() {
    stop();
    if (display_ != nullptr)
        close_connection();
}

void XEventThread::close_connection() {
    errors_.reset();
    XCloseDisplay(display_);
    forget_connection(display_);
    display_ = nullptr;
}

void XEventThread::start(const char* name, std::function<void(XEvent&)> on_event) {
    on_event_ = std::move(on_event);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), name);
}

void XEventThread::stop() {
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow, which one write never
    // reaches.
    [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

bool XEventThread::stop_requested() const {
    pollfd fd = {stop_.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

void XEventThread::run() {
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
    for (;;) {
        // XPending reads what the server has sent; the events already read wait in Xlib's queue,
        // where poll cannot see them.
        while (!is_broken(display_) && XPending(display_) > 0) {
            if (stop_requested())
                return;
            XEvent event;
            XNextEvent(display_, &event);
            try {
                on_event_(event);
            } catch (...) {
                // The receiver's failure is its own; watching goes on.
            }
        }
        if (is_broken(display_)) {
            // Closed here: after a broken connection Xlib lets go of it only on the thread that
            // met the break (XCloseDisplay on another thread waits forever).
            close_connection();
            return;
        }
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;  // Cannot happen with valid descriptors; nothing left to watch with.
        }
        if (fds[0].revents != 0)
            return;
    }
}

}  // namespace platform
