/*
 * Exercises a one-shot reply channel from both ends: one side sends, drops or keeps its slot, and
 * a coroutine awaiting the receiver checks the value, Closed or Timeout it gets. Coroutines take
 * their inputs by value or shared pointer, and the tests drive them on an event loop. Where timing
 * matters, the order is forced: an answer is held back until the receiver waits, and a manual
 * clock moves only once a timer is registered on it. Both ends are also checked through closed(),
 * which tells the sender that its receiver has gone.
 */
#include "runtime/reply.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.h"
#include "runtime/testing/support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_on_io;

TEST(MailboxError, DisplayTexts) {
    EXPECT_EQ(to_string(MailboxError::Closed), "Mailbox has closed");
    EXPECT_EQ(to_string(MailboxError::Timeout), "Message delivery timed out");
    EXPECT_EQ(fmt::format("{}", MailboxError::Closed), "Mailbox has closed");
    EXPECT_EQ(fmt::format("[{}]", MailboxError::Timeout), "[Message delivery timed out]");
    EXPECT_EQ(fmt::format("{}", JoinError::Failed), "Task failed");
    EXPECT_EQ(fmt::format("{}", JoinError::Cancelled), "Task was cancelled");
}

// Keep neither answers nor destroys the slot, so only a deadline can end the receiver's wait.
enum class SenderAction { Answer, Drop, Keep };

struct ChannelCase {
    const char* name;
    SenderAction action;
    bool from_other_thread;
    // Empty selects receive() without a deadline; a Keep case therefore needs a value here, or its
    // wait would not end.
    std::optional<Duration> timeout;
    commons::Result<std::string, MailboxError> expected;
};

// The case is taken by value so that the coroutine frame owns it; the sender thread reads it
// through a reference.
asio::awaitable<void> receive_case(ChannelCase c) {
    auto [slot, receiver] = reply_channel<std::string>();
    std::optional<ReplySlot<std::string>> kept;
    std::thread other;
    // The slot is a by-value parameter, so Drop needs no code: returning destroys it, and that is
    // the drop. Keep moves it out into the frame, where it outlives the call.
    auto act = [&c, &kept](ReplySlot<std::string> s) {
        switch (c.action) {
            case SenderAction::Answer: s.send(std::string("answer")); break;
            case SenderAction::Drop: break;
            case SenderAction::Keep: kept.emplace(std::move(s)); break;
        }
    };
    if (c.from_other_thread) {
        other = std::thread(act, std::move(slot));
    } else {
        act(std::move(slot));
    }
    auto wait = c.timeout ? std::move(receiver).receive(*c.timeout) : std::move(receiver).receive();
    const auto got = co_await std::move(wait);
    // The join must come before kept is read and before the frame ends, because the thread's copy
    // of act still refers to c and kept.
    if (other.joinable()) other.join();
    EXPECT_EQ(got, c.expected) << c.name;
    if (kept) {
        EXPECT_TRUE(kept->closed()) << c.name << ": a receiver that gave up shows as gone";
    }
}

TEST(ReplyChannel, OutcomeOfEachSenderAction) {
    const ChannelCase cases[] = {
        {"answer here", SenderAction::Answer, false, std::nullopt, std::string("answer")},
        {"answer from another thread", SenderAction::Answer, true, std::nullopt, std::string("answer")},
        {"answer before a deadline", SenderAction::Answer, true, 10s, std::string("answer")},
        {"slot dropped", SenderAction::Drop, false, std::nullopt, commons::Err{MailboxError::Closed}},
        {"slot dropped on another thread", SenderAction::Drop, true, 10s, commons::Err{MailboxError::Closed}},
        {"deadline passes", SenderAction::Keep, false, 1ms, commons::Err{MailboxError::Timeout}},
    };
    for (const auto& c : cases)
        run_on_io(receive_case(c));
}

// The thread is joined here, while the test's stack frame that owns it is still alive; a joinable
// std::thread being destroyed would end the process.
asio::awaitable<void> wait_for_late_answer(ReplyReceiver<std::unique_ptr<int>> receiver, std::thread* sender) {
    auto got = co_await std::move(receiver).receive();
    sender->join();
    EXPECT_TRUE(got.has_value());
    // Guards the double dereference, first of the result and then of the pointer, so a failed wait
    // is reported and not followed by an invalid read.
    if (got) {
        EXPECT_EQ(**got, 7);
    }
}

TEST(ReplyChannel, WakesAWaitingReceiverAndCarriesMoveOnlyValues) {
    auto [slot, receiver] = reply_channel<std::unique_ptr<int>>();
    std::promise<void> waiting;
    auto waiting_done = waiting.get_future();
    // The sender answers only once the receiver is known to be waiting.
    std::thread sender([slot = std::move(slot), &waiting_done]() mutable {
        waiting_done.wait();
        slot.send(std::make_unique<int>(7));
    });
    asio::io_context io;
    asio::co_spawn(io, wait_for_late_answer(std::move(receiver), &sender), asio::detached);
    io.poll();  // runs the receiver up to its wait
    // Released only after poll() has returned, so the answer has to wake a suspended receiver and
    // is not simply found waiting in the channel.
    waiting.set_value();
    io.run();
}

TEST(ReplyChannel, DroppedReceiverShowsAsClosedAndIgnoresAnswers) {
    auto [slot, receiver] = reply_channel<void>();
    // closed() goes through three states here: false while the receiver lives, true once the inner
    // block destroys it, and false again after send() has used the slot up.
    EXPECT_FALSE(slot.closed());
    { auto gone = std::move(receiver); }
    EXPECT_TRUE(slot.closed());
    slot.send();  // harmless
    EXPECT_FALSE(slot.closed()) << "a spent slot has nobody to report on";

    // A default-constructed slot belongs to no channel, so sending on it has no receiver to reach
    // and must still return normally.
    ReplySlot<int> detached;
    EXPECT_FALSE(detached.closed()) << "a message sent without waiting is never skipped";
    detached.send(1);
}

asio::awaitable<void> receive_void(ReplyReceiver<void> receiver, commons::Result<void, MailboxError> expected) {
    EXPECT_EQ(co_await std::move(receiver).receive(), expected);
}

TEST(ReplyChannel, VoidAnswers) {
    {
        // Here and in the block below, the sender finishes before the receiver starts to wait, so
        // the channel has to hold the outcome until receive() asks for it.
        auto [slot, receiver] = reply_channel<void>();
        slot.send();
        run_on_io(receive_void(std::move(receiver), {}));
    }
    {
        auto [slot, receiver] = reply_channel<void>();
        { auto dropped = std::move(slot); }
        run_on_io(receive_void(std::move(receiver), commons::Err{MailboxError::Closed}));
    }
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_on_io;

// Converts into an answer only when told to; otherwise building the answer throws.
struct Source {
    bool fine;
};
// The explicit constructor lets send() take a Source and build the answer itself, so the exception
// is thrown inside send(). Source{true} gives value 1.
struct Answer {
    explicit Answer(Source s) : value(s.fine ? 1 : throw std::runtime_error("cannot build the answer")) {}
    int value;
    friend bool operator==(const Answer&, const Answer&) = default;
};

asio::awaitable<void> answer_that_cannot_be_built() {
    auto [slot, receiver] = reply_channel<Answer>();
    EXPECT_THROW(slot.send(Source{false}), std::runtime_error) << "the sender learns it";
    // A spent slot also reports false, so it is the Closed result after the drop below that shows
    // the failed send left the slot unspent.
    EXPECT_FALSE(slot.closed());
    { auto dropped = std::move(slot); }
    EXPECT_EQ(co_await std::move(receiver).receive(),
              (commons::Result<Answer, MailboxError>(commons::Err{MailboxError::Closed})))
        << "the receiver is woken, not left waiting";

    auto [retried, second] = reply_channel<Answer>();
    EXPECT_THROW(retried.send(Source{false}), std::runtime_error);
    retried.send(Source{true});  // the slot still holds the channel: a later answer goes through
    auto got = co_await std::move(second).receive();
    // The fallback also has the value 1, so only the has_value() check after it tells a delivered
    // answer from a missing one.
    EXPECT_EQ(got.value_or(Answer(Source{true})).value, 1);
    EXPECT_TRUE(got.has_value());
}

TEST(ReplyChannel, AnAnswerThatCannotBeBuiltLeavesTheSlotUnanswered) {
    run_on_io(answer_that_cannot_be_built());
}

asio::awaitable<void> deadline_on_a_manual_clock(std::shared_ptr<ManualClock> clock) {
    auto [slot, receiver] = reply_channel<int>();
    auto waiting = std::move(receiver).receive(120s, clock);
    // Shared by this coroutine and the helper that awaits; it stays empty until the wait has
    // ended.
    auto timed_out = std::make_shared<std::optional<commons::Result<int, MailboxError>>>();
    const auto executor = co_await asio::this_coro::executor;
    // The lambda captures nothing and takes its state as parameters, which are kept in the
    // coroutine frame; captures would dangle once the temporary lambda is destroyed.
    asio::co_spawn(executor, [](auto wait, auto out) -> asio::awaitable<void> {
        *out = co_await std::move(wait);
    }(std::move(waiting), timed_out), asio::detached);
    // The clock must stand still until the deadline is registered with it, otherwise the 119 s
    // would not be measured from the start of the wait.
    while (clock->waiting() == 0)
        co_await testing::settle(executor);
    clock->advance(119s);
    co_await testing::settle(executor);
    EXPECT_FALSE(timed_out->has_value()) << "119 s are not 120";
    EXPECT_FALSE(slot.closed());
    clock->advance(1s);
    // 119 s + 1 s reaches the 120 s deadline. The bound of 100 rounds keeps a deadline that does
    // not fire from looping forever.
    for (int i = 0; i < 100 && !timed_out->has_value(); ++i)
        co_await testing::settle(executor);
    EXPECT_EQ(*timed_out, (commons::Result<int, MailboxError>(commons::Err{MailboxError::Timeout})));
    EXPECT_TRUE(slot.closed()) << "the sender sees the receiver gone";
}

TEST(ReplyChannel, TheDeadlineRunsOnTheGivenClock) {
    run_on_io(deadline_on_a_manual_clock(std::make_shared<ManualClock>()));
}

// Maps an error to -1, so the coroutine yields an int whether the wait succeeds or fails.
asio::awaitable<int> never_answered(ReplyReceiver<int> receiver) {
    auto got = co_await std::move(receiver).receive();
    co_return got ? *got : -1;
}

asio::awaitable<int> soon(std::shared_ptr<ManualClock> clock) {
    co_await sleep_for(1s, clock);
    co_return 2;
}

asio::awaitable<void> cancelled_wait(std::shared_ptr<ManualClock> clock) {
    using namespace asio::experimental::awaitable_operators;
    // The slot stays in this frame, neither answered nor dropped, so cancellation is the only
    // thing that can end the receiver's wait.
    auto [slot, receiver] = reply_channel<int>();
    const auto executor = co_await asio::this_coro::executor;
    // The wait takes part in Asio's cancellation: the other branch wins, the wait ends at once.
    auto race = never_answered(std::move(receiver)) || soon(clock);
    // With use_awaitable the race is not started here but when the helper below awaits it.
    auto racing = asio::co_spawn(executor, std::move(race), asio::use_awaitable);
    auto result = std::make_shared<std::optional<std::variant<int, int>>>();
    asio::co_spawn(executor, [](auto r, auto out) -> asio::awaitable<void> { *out = co_await std::move(r); }(
                                 std::move(racing), result),
                   asio::detached);
    while (clock->waiting() == 0)
        co_await testing::settle(executor);
    clock->advance(1s);
    for (int i = 0; i < 100 && !result->has_value(); ++i)
        co_await testing::settle(executor);
    // Must stop the coroutine on failure, since the next line dereferences the optional; gtest's
    // own ASSERT macros use a plain return, which a coroutine cannot contain.
    CO_ASSERT_TRUE(result->has_value());
    // Index 1 is the right operand of ||, the 1 s sleep. The operator completes only after the
    // losing branch has finished too, so the receiver is already destroyed when closed() is
    // checked.
    EXPECT_EQ((*result)->index(), 1u);
    EXPECT_TRUE(slot.closed()) << "the cancelled receiver counts as gone";
}

TEST(ReplyChannel, AWaitCancelledByAsioEndsAtOnce) {
    run_on_io(cancelled_wait(std::make_shared<ManualClock>()));
}

}  // namespace
}  // namespace runtime
