#include "x_event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

namespace {

// The connections whose I/O has failed. Xlib reports a broken connection to a process-wide
// handler and then to the connection's exit handler, whose default ends the process; ours only
// notes it, and every later call on that connection returns at once.
struct BrokenConnections {
    std::mutex mutex;
    std::set<Display*> displays;
};

BrokenConnections& broken() {
    static BrokenConnections* instance = new BrokenConnections;  // never destroyed
    return *instance;
}

void on_io_error_exit(Display* display, void*) {
    BrokenConnections& b = broken();
    std::lock_guard lock(b.mutex);
    b.displays.insert(display);
}

bool is_broken(Display* display) {
    BrokenConnections& b = broken();
    std::lock_guard lock(b.mutex);
    return b.displays.contains(display);
}

void forget_broken(Display* display) {
    BrokenConnections& b = broken();
    std::lock_guard lock(b.mutex);
    b.displays.erase(display);
}

}  // namespace

XEventThread::XEventThread() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        const char* name = XDisplayName(nullptr);
        throw std::runtime_error(std::string("cannot open the X display '") +
                                 (name != nullptr ? name : "") + "'");
    }
    XSetIOErrorExitHandler(display_, on_io_error_exit, nullptr);
    errors_.emplace(display_);
    stop_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (stop_.get() < 0) {
        const int error = errno;
        errors_.reset();
        XCloseDisplay(display_);
        throw std::runtime_error("cannot make an event descriptor: " + errno_text(error));
    }
}

XEventThread::~XEventThread() {
    stop();
    errors_.reset();
    // On a broken connection XCloseDisplay only frees what the connection holds.
    XCloseDisplay(display_);
    forget_broken(display_);
}

void XEventThread::start(std::function<void(XEvent&)> on_event) {
    on_event_ = std::move(on_event);
    thread_ = std::thread([this] { run(); });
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
        if (is_broken(display_))
            return;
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
