#pragma once
// An owned kernel handle, closed when it goes; the Windows files share it.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform::win {

// Both "no handle" values (nullptr, INVALID_HANDLE_VALUE) count as empty.
class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return *this ? h_ : nullptr; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // For a function that hands back a new handle: the one held must be empty.
    HANDLE* out() { return &h_; }
    // Closes the one held, if any, and holds `h` instead.
    void reset(HANDLE h = nullptr) {
        if (*this)
            CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_;
};

}  // namespace platform::win
