#pragma once
// A kernel handle the Windows platform files own: closed when it goes. Both "no handle" values
// (nullptr and INVALID_HANDLE_VALUE) count as empty.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>

namespace platform::win {

class UniqueHandle {
  public:
    explicit UniqueHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Where a function that hands out a handle puts it (the one held must be empty).
    HANDLE* out() { return &h_; }
    // Closes the one held, if any, and holds `h` instead.
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(h_, nullptr); }

  private:
    HANDLE h_;
};

}  // namespace platform::win
