#include "runtime/reply.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/test_support.h"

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

enum class SenderAction { Answer, Drop, Keep };

struct ChannelCase {
    const char* name;
    SenderAction action;
    bool from_other_thread;
    std::optional<Duration> timeout;
    commons::Result<std::string, MailboxError> expected;
};

asio::awaitable<void> receive_case(ChannelCase c) {
    auto [slot, receiver] = reply_channel<std::string>();
    std::optional<ReplySlot<std::string>> kept;
    std::thread other;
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

asio::awaitable<void> wait_for_late_answer(ReplyReceiver<std::unique_ptr<int>> receiver, std::thread* sender) {
    auto got = co_await std::move(receiver).receive();
    sender->join();
    EXPECT_TRUE(got.has_value());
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
    waiting.set_value();
    io.run();
}

TEST(ReplyChannel, DroppedReceiverShowsAsClosedAndIgnoresAnswers) {
    auto [slot, receiver] = reply_channel<void>();
    EXPECT_FALSE(slot.closed());
    { auto gone = std::move(receiver); }
    EXPECT_TRUE(slot.closed());
    slot.send();  // harmless
    EXPECT_FALSE(slot.closed()) << "a spent slot has nobody to report on";

    ReplySlot<int> detached;
    EXPECT_FALSE(detached.closed()) << "a message sent without waiting is never skipped";
    detached.send(1);
}

asio::awaitable<void> receive_void(ReplyReceiver<void> receiver, commons::Result<void, MailboxError> expected) {
    EXPECT_EQ(co_await std::move(receiver).receive(), expected);
}

TEST(ReplyChannel, VoidAnswers) {
    {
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
