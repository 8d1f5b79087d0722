// The key guardian's protocol and the program's side of it, on a connection that the test
// controls: what goes out when, and what happens when the guardian does not read or is gone.
// (The guardian itself, with real key events: keyboard_x11_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/guardian_link.h"
#include "platform/common/guardian_protocol.h"
#include "tests/support/poll.h"

namespace {

using namespace std::chrono_literals;
using platform::GuardianConnection;
using platform::guardian::Reader;
using platform::guardian::state_line;
using Tokens = std::vector<std::string>;

TEST(GuardianProtocol, StateLines) {
    EXPECT_EQ(state_line({}), "state\n");
    EXPECT_EQ(state_line({"key:50", "button:1"}), "state button:1 key:50\n");
    // A token that could not be read back whole is left out.
    EXPECT_EQ(state_line({"key:50", "", "two words", "tab\there", "line\nbreak"}),
              "state key:50\n");
}

TEST(GuardianProtocol, TheReaderKeepsTheLastWholeState) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        Tokens held;
        bool goodbye;
    };
    const std::string too_long = "state " + std::string(70 * 1024, 'x') + "\n";
    const Case cases[] = {
        {"one state", {"state a b\n"}, {"a", "b"}, false},
        {"the last state counts", {"state a\nstate b c\n"}, {"b", "c"}, false},
        {"in pieces", {"sta", "te a", " b\nstate", " c\n"}, {"c"}, false},
        {"a state without its line end is not whole yet", {"state a\nstate b"}, {"a"}, false},
        {"nothing held", {"state a\n", "state\n"}, {}, false},
        {"spaces and a carriage return", {"state  a   b \r\n"}, {"a", "b"}, false},
        {"other lines are ignored", {"state a\nstatex b\nhello\n\nstate\tc\n"}, {"a"}, false},
        {"goodbye", {"state a\nbye\n"}, {"a"}, true},
        {"nothing after the goodbye", {"state a\nbye\nstate b\n"}, {"a"}, true},
        {"a goodbye not yet whole", {"state a\nby"}, {"a"}, false},
        {"a line that is too long is dropped whole",
         {"state a\n", too_long.substr(0, 40000), too_long.substr(40000), "state b\n"},
         {"b"},
         false},
        {"and leaves the state before it", {"state a\n", too_long}, {"a"}, false},
    };
    for (const Case& c : cases) {
        Reader reader;
        for (const std::string& piece : c.pieces)
            reader.take(piece);
        EXPECT_EQ(reader.held(), c.held) << c.what;
        EXPECT_EQ(reader.goodbye(), c.goodbye) << c.what;
    }
}

// A connection whose guardian reads or does not, or is gone, as the test says.
struct FakeGuardian {
    enum class Mode { reads, does_not_read, gone };
    std::mutex mutex;
    std::vector<std::string> received;
    std::atomic<Mode> mode{Mode::reads};
    std::atomic<bool> closed{false};

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return received;
    }
};

class FakeConnection final : public GuardianConnection {
  public:
    explicit FakeConnection(std::shared_ptr<FakeGuardian> guardian)
        : guardian_(std::move(guardian)) {}
    ~FakeConnection() override { guardian_->closed = true; }

    Sent send_now(std::string_view bytes) override {
        switch (guardian_->mode.load()) {
            case FakeGuardian::Mode::does_not_read:
                return Sent::would_block;
            case FakeGuardian::Mode::gone:
                return Sent::broken;
            case FakeGuardian::Mode::reads:
                break;
        }
        std::lock_guard lock(guardian_->mutex);
        guardian_->received.emplace_back(bytes);
        return Sent::all;
    }

    Sent send_waiting(std::string_view bytes, const std::atomic<bool>& stop) override {
        while (!stop) {
            const Sent sent = send_now(bytes);
            if (sent != Sent::would_block)
                return sent;
            std::this_thread::sleep_for(1ms);
        }
        return Sent::broken;
    }

    long process_id() const override { return 4242; }
    std::string broken_reason() const override { return "the guardian is gone"; }

  private:
    std::shared_ptr<FakeGuardian> guardian_;
};

class GuardianLinkTest : public ::testing::Test {
  protected:
    std::shared_ptr<platform::KeyGuardianProcess> link(
        std::chrono::milliseconds goodbye_wait = 1s) {
        return platform::make_guardian_link(
            std::make_unique<FakeConnection>(guardian),
            [this](const std::string& why) {
                std::lock_guard lock(mutex);
                lost.push_back(why);
            },
            goodbye_wait);
    }
    std::vector<std::string> losses() {
        std::lock_guard lock(mutex);
        return lost;
    }

    std::shared_ptr<FakeGuardian> guardian = std::make_shared<FakeGuardian>();
    std::mutex mutex;
    std::vector<std::string> lost;
};

TEST_F(GuardianLinkTest, EveryStateGoesOutAtOnceAndTheGoodbyeClosesTheConnection) {
    auto to_guardian = link();
    EXPECT_EQ(to_guardian->process_id(), 4242);
    to_guardian->update({"key:50"});
    to_guardian->update({"key:50", "button:1"});
    EXPECT_EQ(guardian->lines(), (Tokens{"state key:50\n", "state button:1 key:50\n"}));
    to_guardian->update({});
    to_guardian->goodbye();
    EXPECT_EQ(guardian->lines(),
              (Tokens{"state key:50\n", "state button:1 key:50\n", "state\n", "bye\n"}));
    EXPECT_TRUE(guardian->closed);
    to_guardian->update({"key:9"});  // after the goodbye: nothing
    EXPECT_EQ(guardian->lines().size(), 4u);
    EXPECT_EQ(losses(), Tokens{});
}

// While the guardian does not read, updates do not wait; once it reads again it gets the latest
// state (after the one that was on its way, if any), and not every state in between.
TEST_F(GuardianLinkTest, AGuardianThatDoesNotReadGetsTheLatestStateWhenItReadsAgain) {
    auto to_guardian = link();
    guardian->mode = FakeGuardian::Mode::does_not_read;
    to_guardian->update({"key:1"});
    to_guardian->update({"key:1", "key:2"});
    to_guardian->update({"key:2"});
    EXPECT_EQ(guardian->lines(), Tokens{});
    guardian->mode = FakeGuardian::Mode::reads;
    const auto got_latest = [&] {
        const Tokens lines = guardian->lines();
        return !lines.empty() && lines.back() == "state key:2\n";
    };
    EXPECT_TRUE(testing_support::poll_until(got_latest, 10s));
    to_guardian->update({});
    to_guardian->goodbye();
    const Tokens lines = guardian->lines();
    EXPECT_THAT(lines, ::testing::AnyOf(
                           Tokens{"state key:2\n", "state\n", "bye\n"},
                           Tokens{"state key:1\n", "state key:2\n", "state\n", "bye\n"},
                           Tokens{"state key:1 key:2\n", "state key:2\n", "state\n", "bye\n"}));
}

// A goodbye to a guardian that does not read waits a moment, then leaves it what it was told
// last (the program's end then closes the connection, and the guardian undoes that).
TEST_F(GuardianLinkTest, AGoodbyeToAGuardianThatDoesNotReadSendsNothing) {
    auto to_guardian = link(20ms);
    to_guardian->update({"key:1"});
    guardian->mode = FakeGuardian::Mode::does_not_read;
    to_guardian->update({"key:1", "key:2"});
    to_guardian->goodbye();
    guardian->mode = FakeGuardian::Mode::reads;
    to_guardian.reset();
    EXPECT_TRUE(testing_support::poll_until([&] { return guardian->closed.load(); }, 10s));
    EXPECT_EQ(guardian->lines(), Tokens{"state key:1\n"});
    EXPECT_EQ(losses(), Tokens{});
}

TEST_F(GuardianLinkTest, AGuardianThatIsGoneIsReportedOnce) {
    auto to_guardian = link();
    to_guardian->update({"key:1"});
    guardian->mode = FakeGuardian::Mode::gone;
    to_guardian->update({"key:1", "key:2"});
    to_guardian->update({"key:2"});
    to_guardian->goodbye();
    EXPECT_EQ(losses(), Tokens{"the guardian is gone"});
    EXPECT_EQ(guardian->lines(), Tokens{"state key:1\n"});
    EXPECT_TRUE(guardian->closed);
}

// The guardian goes while a state waits for it: the sending thread reports it.
TEST_F(GuardianLinkTest, AGuardianThatGoesWhileAStateWaitsIsReportedOnce) {
    auto to_guardian = link();
    guardian->mode = FakeGuardian::Mode::does_not_read;
    to_guardian->update({"key:1"});
    guardian->mode = FakeGuardian::Mode::gone;
    EXPECT_TRUE(testing_support::poll_until([&] { return !losses().empty(); }, 10s));
    to_guardian->update({"key:2"});
    EXPECT_EQ(losses(), Tokens{"the guardian is gone"});
    EXPECT_EQ(guardian->lines(), Tokens{});
}

}  // namespace
