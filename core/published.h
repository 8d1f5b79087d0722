#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace core {

// A value that one thread replaces as a whole while others read it. Readers get a shared pointer
// to an immutable snapshot and keep it for as long as they need it; a writer never changes a
// snapshot in place, it publishes a new one.
template <typename T>
class Published {
  public:
    Published() : ptr_(std::make_shared<const T>()) {}
    explicit Published(T initial) : ptr_(std::make_shared<const T>(std::move(initial))) {}

    std::shared_ptr<const T> load() const { return ptr_.load(std::memory_order_acquire); }
    void store(T value) {
        ptr_.store(std::make_shared<const T>(std::move(value)), std::memory_order_release);
    }
    // Copy of the current value, for small values such as strings.
    T get() const { return *load(); }

  private:
    std::atomic<std::shared_ptr<const T>> ptr_;
};

}  // namespace core
