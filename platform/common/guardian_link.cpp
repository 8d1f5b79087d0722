/*
 * Delivers the set of held keys to the guardian process without making the caller wait for it.
 * update() tries a direct send and, when there is no room, leaves the line in a one-place slot
 * that a detached thread empties. Caller and thread share one block under one mutex, and a
 * condition variable signals changes to the slot, the sending flag and the stop flag. A broken
 * connection is dropped under the lock and reported after it is released. goodbye() lets the slot
 * drain for a limited time, then sends the farewell and closes.
 */
#include "guardian_link.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "guardian_protocol.h"

namespace platform {

namespace {

// What the link and its sending thread share; it lives as long as either of them.
struct Shared {
    // Guards the fields below, except that on_lost is set before the thread starts and only read
    // afterwards, and stop is atomic because send_waiting() watches it without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<GuardianConnection> connection;  // null once closed
    std::optional<std::string> pending;              // the latest state not yet sent
    bool sending = false;                            // the thread is sending
    bool lost = false;
    std::atomic<bool> stop{false};
    std::function<void(const std::string&)> on_lost;

    // With the lock held: the connection broke. Returns the report to make once unlocked.
    std::optional<std::string> lose_locked() {
        // Only the first loss yields a reason, so on_lost runs at most once.
        if (lost)
            return std::nullopt;
        lost = true;
        pending.reset();
        // The reason has to be read before the connection is destroyed.
        std::string why = connection ? connection->broken_reason() : std::string("closed");
        connection.reset();
        return why;
    }

    // Called without the mutex, which is not recursive: a callback that came back into update() or
    // goodbye() would otherwise deadlock.
    void report(const std::optional<std::string>& why) const {
        if (why && on_lost)
            on_lost(*why);
    }
};

void send_pending(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->pending || shared->stop; });
        if (shared->stop)
            return;
        // Emptying the slot before unlocking lets update() store a newer state during the send;
        // the next round picks it up.
        const std::string line = std::move(*shared->pending);
        shared->pending.reset();
        shared->sending = true;
        GuardianConnection* connection = shared->connection.get();
        lock.unlock();
        // The connection stays while `sending` is set: only goodbye() closes it, after waiting
        // for this, or the link's end, which stops this first.
        const GuardianConnection::Sent sent = connection != nullptr
                                                  ? connection->send_waiting(line, shared->stop)
                                                  : GuardianConnection::Sent::broken;
        lock.lock();
        shared->sending = false;
        std::optional<std::string> why;
        // A send cut short by stop also comes back as broken, but that is a shutdown and not a
        // loss to report.
        if (sent == GuardianConnection::Sent::broken && !shared->stop)
            why = shared->lose_locked();
        // Wakes a goodbye() that waits for the sending to end.
        shared->changed.notify_all();
        if (why) {
            lock.unlock();
            shared->report(why);
            lock.lock();
        }
    }
}

class GuardianLink final : public KeyGuardianProcess {
  public:
    // The connection must not be null: its process id is read here, before it is moved into the
    // shared block.
    GuardianLink(std::unique_ptr<GuardianConnection> connection,
                 std::function<void(const std::string&)> on_lost,
                 std::chrono::milliseconds goodbye_wait)
        : shared_(std::make_shared<Shared>()),
          process_id_(connection->process_id()),
          goodbye_wait_(goodbye_wait) {
        shared_->connection = std::move(connection);
        shared_->on_lost = std::move(on_lost);
        // The thread holds its own reference to the shared block, so being detached it can outlive
        // the link without touching freed memory.
        std::thread([shared = shared_] { send_pending(shared); }).detach();
    }

    // Does not join, so destruction never waits for a stalled guardian. Setting stop under the
    // lock keeps the thread from missing the wake-up between testing its condition and going to
    // sleep.
    ~GuardianLink() override {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->changed.notify_all();
    }

    GuardianLink(const GuardianLink&) = delete;
    GuardianLink& operator=(const GuardianLink&) = delete;

    void update(const std::set<std::string>& held) override {
        std::string line = guardian::state_line(held);
        std::optional<std::string> why;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->connection)
                return;
            // A direct send is allowed only when nothing is queued or under way; otherwise this
            // newer line could overtake an older one, which would then arrive last and win.
            if (!shared_->sending && !shared_->pending) {
                switch (shared_->connection->send_now(line)) {
                    case GuardianConnection::Sent::all:
                        return;
                    case GuardianConnection::Sent::broken:
                        why = shared_->lose_locked();
                        break;
                    case GuardianConnection::Sent::would_block:
                        break;
                }
            }
            if (!why) {
                // Overwrites a state still waiting. Each line carries the full set, so with {a}
                // queued and {a, b} arriving, only "state a b" needs to go out.
                shared_->pending = std::move(line);
                shared_->changed.notify_all();
            }
        }
        shared_->report(why);
    }

    void goodbye() override {
        std::optional<std::string> why;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait_for(lock, goodbye_wait_, [&] {
                return !shared_->connection || (!shared_->pending && !shared_->sending);
            });
            if (!shared_->connection)
                return;
            if (shared_->pending || shared_->sending) {
                // The guardian does not read: it keeps what it was told last, and the program's
                // end (the connection's) makes it undo that.
                shared_->stop = true;
                shared_->changed.notify_all();
                return;
            }
            if (shared_->connection->send_now(guardian::kGoodbyeLine) ==
                GuardianConnection::Sent::broken) {
                why = shared_->lose_locked();
            }
            // Closed whatever the send returned. From here on update() and a second goodbye() find
            // no connection and return at once.
            shared_->connection.reset();
        }
        shared_->report(why);
    }

    long process_id() const override { return process_id_; }

  private:
    std::shared_ptr<Shared> shared_;
    // A copy, so it can still be asked for after the connection is closed.
    const long process_id_;
    const std::chrono::milliseconds goodbye_wait_;
};

}  // namespace

std::shared_ptr<KeyGuardianProcess> make_guardian_link(
    std::unique_ptr<GuardianConnection> connection,
    std::function<void(const std::string& why)> on_lost, std::chrono::milliseconds goodbye_wait) {
    return std::make_shared<GuardianLink>(std::move(connection), std::move(on_lost), goodbye_wait);
}

}  // namespace platform
