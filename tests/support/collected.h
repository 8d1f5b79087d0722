#pragma once
// What a background thread hands over (a watcher's notifications), kept for a test to wait on.

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/poll.h"

namespace testing_support {

template <typename T>
class Collected {
  public:
    // Any thread.
    void add(const T& item) {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
    }

    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

    // The first item that satisfies `pred`, once there is one; nothing when the deadline passes.
    template <typename Pred>
    std::optional<T> wait_for(Pred pred,
                              std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        std::optional<T> found;
        poll_until(
            [&] {
                std::lock_guard lock(mutex_);
                for (const T& item : items_) {
                    if (pred(item)) {
                        found = item;
                        return true;
                    }
                }
                return false;
            },
            deadline, std::chrono::milliseconds(2));
        return found;
    }

    // Waits until at least `count` items are there; false when the deadline passes.
    bool wait_for_count(std::size_t count,
                        std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        return poll_until(
            [&] {
                std::lock_guard lock(mutex_);
                return items_.size() >= count;
            },
            deadline, std::chrono::milliseconds(2));
    }

    // How many items satisfy `pred`.
    template <typename Pred>
    int count_if(Pred pred) const {
        std::lock_guard lock(mutex_);
        return count_if_locked(pred);
    }

    // Waits until at least `times` items satisfy `pred`; false when the deadline passes.
    template <typename Pred>
    bool wait_for_count_if(Pred pred, int times,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        return poll_until(
            [&] {
                std::lock_guard lock(mutex_);
                return count_if_locked(pred) >= times;
            },
            deadline, std::chrono::milliseconds(2));
    }

  private:
    template <typename Pred>
    int count_if_locked(Pred& pred) const {
        int n = 0;
        for (const T& item : items_)
            n += pred(item) ? 1 : 0;
        return n;
    }

    mutable std::mutex mutex_;
    std::vector<T> items_;
};

}  // namespace testing_support
