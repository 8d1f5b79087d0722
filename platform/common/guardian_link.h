#pragma once

// The program's side of the key guardian (platform/key_guardian.h), shared by the systems: the
// latest state goes out at once when the connection takes it without waiting, else a thread of
// the link's own sends the latest one as soon as the guardian reads again. So the guardian learns
// of a key before it goes down (while it reads), and a key press never waits for the guardian.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/key_guardian.h"

namespace platform {

// The program's end of one system's connection to a running guardian. Closed when it goes.
class GuardianConnection {
  public:
    enum class Sent { all, would_block, broken };

    virtual ~GuardianConnection() = default;

    // All of `bytes` or nothing, at once.
    virtual Sent send_now(std::string_view bytes) = 0;
    // All of `bytes`, waiting for room as long as it takes, or until `stop` is set (then
    // broken).
    virtual Sent send_waiting(std::string_view bytes, const std::atomic<bool>& stop) = 0;
    // The guardian's process id.
    virtual long process_id() const = 0;
    // Why the connection broke, after a send said so.
    virtual std::string broken_reason() const = 0;
};

// `goodbye_wait`: how long goodbye() waits for states still on their way.
std::shared_ptr<KeyGuardianProcess> make_guardian_link(
    std::unique_ptr<GuardianConnection> connection,
    std::function<void(const std::string& why)> on_lost,
    std::chrono::milliseconds goodbye_wait = std::chrono::seconds(1));

}  // namespace platform
