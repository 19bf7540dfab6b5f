#include "zepchannel/io_task.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/testing/support.h"
#include "zepchannel/queues.h"
#include "zepchannel/testing/io_task_peer.h"

namespace zepchannel {
namespace {

using namespace testing;

// The stall tests' connection: both ends' socket buffers small, so that a few frames back it up whatever the
// system's defaults, and the I/O task started on its client end with the stall time on the test's clock.
void start_with_small_buffers(const asio::any_io_executor& executor, Pair& pair, Queues& queues,
                              std::shared_ptr<runtime::ManualClock> clock, runtime::Duration stall) {
    pair.client->stream.next_layer().set_option(asio::socket_base::send_buffer_size(32 * 1024));
    pair.server->next_layer().set_option(asio::socket_base::receive_buffer_size(32 * 1024));
    IoSettings settings;
    settings.write_stall = stall;
    settings.clock = std::move(clock);
    asio::co_spawn(executor,
                   io_task(std::move(pair.client), std::move(queues.outgoing), std::move(queues.incoming_sender),
                           settings),
                   asio::detached);
}

TEST(IoTask, CarriesEnvelopesBothWaysAndClosesCleanlyWhenTheWriterGoes) {
    asio::io_context io;
    runtime::testing::run_until_done(io, []() -> asio::awaitable<void> {
        auto pair = co_await connected_pair();
        auto queues = make_queues();
        // Three envelopes wait before the task starts; the writer goes at once.
        for (const char* text : {"one", "two", "three"})
            CO_ASSERT_TRUE(queues.writer.try_send(parse_error(text)));
        auto writer = queues.writer;
        queues.writer.release();
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                         std::move(queues.incoming_sender), IoSettings{}), asio::detached);

        // The server's frames arrive in order, whatever their content.
        Bytes burst = frame_of(parse_error("a"));
        const Bytes empty{0, 0, 0, 0};
        burst.insert(burst.end(), empty.begin(), empty.end());
        const Bytes b = frame_of(parse_error("b"));
        burst.insert(burst.end(), b.begin(), b.end());
        co_await server_writes(*pair.server, std::move(burst));
        std::vector<domain::Envelope> first;
        for (int i = 0; i < 3; ++i)
            first.push_back(**co_await queues.incoming.receive());
        EXPECT_EQ(texts(first), (std::vector<std::string>{"a", "<unknown>", "b"}));

        writer.release();  // the last writer: the queue ends behind the three envelopes
        auto got = co_await server_reads(*pair.server, 4);
        EXPECT_EQ(texts(got.envelopes), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_TRUE(got.clean_end) << "the session ends with close_notify";
        co_await server_shutdown(*pair.server);
        auto rest = co_await drain(queues.incoming);
        EXPECT_TRUE(rest.empty());
        EXPECT_TRUE(writer.closed());
    }());
}

TEST(IoTask, HostileFramesEndTheConnectionAfterTheFramesBeforeThem) {
    struct Case {
        const char* what;
        Bytes tail;
        bool close_after = false;  // the server closes its side after the tail
    };
    const Bytes garbage = {0, 0, 0, 2, 0x0f, 0x01};
    const Case cases[] = {
        {"a length of 10,000,001", {0x00, 0x98, 0x96, 0x81, 0x08, 0x01}},
        {"a payload that does not decode", garbage},
        {"a stream cut inside a frame", {0, 0, 0, 10, 0x08, 0x01}, true},
        {"a stream cut inside a prefix", {0, 0}, true},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        runtime::testing::run_until_done(io, [](const Case& c) -> asio::awaitable<void> {
            auto pair = co_await connected_pair();
            auto queues = make_queues();
            auto executor = co_await asio::this_coro::executor;
            asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                             std::move(queues.incoming_sender), IoSettings{}), asio::detached);
            Bytes bytes = frame_of(parse_error("before"));
            bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
            co_await server_writes(*pair.server, std::move(bytes));
            if (c.close_after) co_await server_shutdown(*pair.server);
            auto all = co_await drain(queues.incoming);
            EXPECT_EQ(texts(all), std::vector<std::string>{"before"}) << c.what;
            // Nothing written from now on reaches the server: the queue has closed.
            EXPECT_TRUE(queues.writer.closed()) << c.what;
            EXPECT_FALSE(queues.writer.try_send(parse_error("late"))) << c.what;
        }(c));
    }
}

TEST(IoTask, WaitsWhileTheIncomingQueueIsFull) {
    asio::io_context io;
    runtime::testing::run_until_done(io, []() -> asio::awaitable<void> {
        auto pair = co_await connected_pair();
        auto queues = make_queues(2);
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                         std::move(queues.incoming_sender), IoSettings{}), asio::detached);
        Bytes bytes;
        for (int i = 0; i < 6; ++i) {
            const Bytes f = frame_of(parse_error(std::to_string(i)));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        co_await server_writes(*pair.server, std::move(bytes));
        co_await runtime::testing::settle(executor);
        // Two wait in the queue; the rest wait in the connection, and none is lost.
        std::vector<domain::Envelope> got;
        for (int i = 0; i < 6; ++i)
            got.push_back(**co_await queues.incoming.receive());
        EXPECT_EQ(texts(got), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
        queues.writer.release();
        (void)co_await server_reads(*pair.server, 1);
        co_await server_shutdown(*pair.server);
        (void)co_await drain(queues.incoming);
    }());
}

// Lets the connection's reads and writes on loopback run their course at the current time.
asio::awaitable<void> let_io_run() {
    const auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 100; ++i)
        co_await runtime::testing::settle(executor);
}

// The texts of envelopes, a long one as "<long>".
std::vector<std::string> short_texts(const std::vector<domain::Envelope>& envelopes) {
    auto all = texts(envelopes);
    for (auto& text : all)
        if (text.size() > 64) text = "<long>";
    return all;
}

// The test's own coroutine runs on the task's thread, as the remoting actor's senders do: its frames reach
// the task without the queue (a lone one written at once, the frames of a burst together), yet in the
// order the queue would keep, behind a frame that had to be queued (one too large for a batch).
TEST(IoTask, FramesSentOnTheTasksThreadKeepTheirOrderAndTheirSendersHearOnceWritten) {
    asio::io_context io;
    runtime::testing::run_until_done(io, []() -> asio::awaitable<void> {
        auto pair = co_await connected_pair();
        auto queues = make_queues();
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                         std::move(queues.incoming_sender), IoSettings{}), asio::detached);
        co_await runtime::testing::settle(executor);  // the task runs

        // A lone frame, then a burst behind it, answered each as the server reads.
        auto lone = co_await queues.writer.send_tracked(parse_error("lone"));
        CO_ASSERT_TRUE(lone);
        auto lone_written = co_await std::move(*lone).receive();
        EXPECT_TRUE(lone_written) << "a frame written at once is answered";
        auto first = co_await server_reads(*pair.server, 1);
        EXPECT_EQ(texts(first.envelopes), std::vector<std::string>{"lone"});
        std::vector<runtime::ReplyReceiver<void>> burst;
        for (const char* text : {"b1", "b2", "b3"}) {
            auto tracked = co_await queues.writer.send_tracked(parse_error(text));
            CO_ASSERT_TRUE(tracked);
            burst.push_back(*std::move(tracked));
        }
        // A frame too large for a batch goes through the queue; the small ones after it wait behind it.
        CO_ASSERT_TRUE(queues.writer.try_send(parse_error(std::string(300 * 1024, 'L'))));
        CO_ASSERT_TRUE(queues.writer.try_send(parse_error("after")));
        auto last = co_await queues.writer.send(parse_error("last"));
        CO_ASSERT_TRUE(last);
        for (auto& tracked : burst)
            EXPECT_TRUE(co_await std::move(tracked).receive());
        auto rest = co_await server_reads(*pair.server, 6);
        EXPECT_EQ(short_texts(rest.envelopes), (std::vector<std::string>{"b1", "b2", "b3", "<long>", "after", "last"}));

        // Lone frames again, each after the server's answer, as requests go.
        for (const char* text : {"next", "then"}) {
            co_await server_writes(*pair.server, frame_of(parse_error("answer")));
            auto answer = co_await queues.incoming.receive();
            CO_ASSERT_TRUE(answer);
            EXPECT_EQ(texts({**answer}), std::vector<std::string>{"answer"});
            CO_ASSERT_TRUE(queues.writer.try_send(parse_error(text)));
            auto next = co_await server_reads(*pair.server, 1);
            EXPECT_EQ(texts(next.envelopes), std::vector<std::string>{text});
        }

        queues.writer.release();
        auto end = co_await server_reads(*pair.server, 1);
        EXPECT_TRUE(end.envelopes.empty());
        EXPECT_TRUE(end.clean_end);
        co_await server_shutdown(*pair.server);
        (void)co_await drain(queues.incoming);
    }());
}

// A writer on another thread goes through the queue while the task's thread hands its frames over directly:
// each sender's frames arrive in the order sent.
TEST(IoTask, FramesOfAnotherThreadAndOfTheTasksThreadEachKeepTheirOrder) {
    asio::io_context io;
    runtime::testing::run_until_done(io, []() -> asio::awaitable<void> {
        constexpr int kEach = 200;
        auto pair = co_await connected_pair();
        auto queues = make_queues();
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, io_task(std::move(pair.client), std::move(queues.outgoing),
                                         std::move(queues.incoming_sender), IoSettings{}), asio::detached);
        co_await runtime::testing::settle(executor);

        std::thread other([writer = queues.writer] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(writer.try_send(parse_error("t" + std::to_string(i))));
        });
        for (int i = 0; i < kEach; ++i) {
            CO_ASSERT_TRUE(queues.writer.try_send(parse_error("m" + std::to_string(i))));
            if (i % 16 == 0) co_await runtime::testing::settle(executor);
        }
        auto got = co_await server_reads(*pair.server, 2 * kEach);
        other.join();
        std::vector<std::string> mine, theirs;
        for (auto& text : texts(got.envelopes))
            (text[0] == 'm' ? mine : theirs).push_back(text.substr(1));
        CO_ASSERT_TRUE(mine.size() == kEach && theirs.size() == kEach);
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(mine[i], std::to_string(i));
            EXPECT_EQ(theirs[i], std::to_string(i));
        }
        queues.writer.release();
        (void)co_await server_reads(*pair.server, 1);
        co_await server_shutdown(*pair.server);
        (void)co_await drain(queues.incoming);
    }());
}

// A frame written at once that the socket cannot take whole: the task sees the rest out, and a server that
// has stopped reading is cut off at the stall time as it is for queued frames; the frame's sender hears
// that it never went.
TEST(IoTask, AFrameWrittenAtOnceIntoAStalledConnectionEndsItAtTheStallTime) {
    asio::io_context io;
    auto clock = std::make_shared<runtime::ManualClock>();
    runtime::testing::run_until_done(io, [](std::shared_ptr<runtime::ManualClock> clock) -> asio::awaitable<void> {
        constexpr runtime::Duration kStall = std::chrono::seconds(60);
        auto pair = co_await connected_pair();
        auto queues = make_queues();
        auto executor = co_await asio::this_coro::executor;
        start_with_small_buffers(executor, pair, queues, clock, kStall);
        co_await runtime::testing::settle(executor);

        // Frames below a batch's size, as many as fill both ends' buffers several times over.
        std::vector<runtime::ReplyReceiver<void>> tracked;
        for (int i = 0; i < 4; ++i) {
            auto sent = co_await queues.writer.send_tracked(parse_error(std::string(200 * 1024, 'x')));
            CO_ASSERT_TRUE(sent);
            tracked.push_back(*std::move(sent));
        }
        co_await let_io_run();
        EXPECT_FALSE(queues.writer.closed()) << "a write waiting for the server is no stall yet";
        clock->advance(kStall / 2);
        co_await let_io_run();
        EXPECT_FALSE(queues.writer.closed()) << "half the stall time";
        for (int round = 0; round < 4 && !queues.writer.closed(); ++round) {
            clock->advance(kStall / 2);
            co_await let_io_run();
        }
        CO_ASSERT_TRUE(queues.writer.closed());
        auto first = co_await std::move(tracked.front()).receive();
        EXPECT_EQ(first.error(), runtime::MailboxError::Closed) << "the socket never sent all of the first frame";
        auto last = co_await std::move(tracked.back()).receive();
        EXPECT_EQ(last.error(), runtime::MailboxError::Closed) << "the last frame never went";
        (void)co_await drain(queues.incoming);
    }(clock));
}

TEST(IoTask, AWriteThatMakesNoProgressForTheStallTimeEndsTheConnectionAndASlowOneDoesNot) {
    asio::io_context io;
    auto clock = std::make_shared<runtime::ManualClock>();
    runtime::testing::run_until_done(io, [](std::shared_ptr<runtime::ManualClock> clock) -> asio::awaitable<void> {
        constexpr runtime::Duration kStall = std::chrono::seconds(60);
        auto pair = co_await connected_pair();
        auto queues = make_queues();
        // Two megabytes each: more than the small buffers hold.
        for (int i = 0; i < 2; ++i)
            CO_ASSERT_TRUE(queues.writer.try_send(parse_error(std::string(2 * 1024 * 1024, 'x'))));
        auto executor = co_await asio::this_coro::executor;
        start_with_small_buffers(executor, pair, queues, clock, kStall);

        // A slow reader: a quarter megabyte now and then, each more than half a stall time after the last.
        // Every write that goes out counts as progress, so the connection outlives the first deadline of
        // the stall watch by far, within that one frame.
        co_await let_io_run();
        const auto first_deadline = clock->next_expiry();
        CO_ASSERT_TRUE(first_deadline.has_value());
        for (int step = 0; step < 3; ++step) {
            clock->advance(kStall / 2 + std::chrono::seconds(5));
            co_await runtime::testing::settle(executor);
            CO_ASSERT_TRUE(co_await server_drains(*pair.server, 256 * 1024));
            co_await let_io_run();
            EXPECT_FALSE(queues.writer.closed()) << "step " << step << ": a slow reader is no stalled one";
        }
        EXPECT_GT(clock->now(), *first_deadline + kStall / 2);

        // It stops reading: once the writes back up, a stall time later the connection ends.
        for (int round = 0; round < 20 && !queues.writer.closed(); ++round) {
            co_await let_io_run();
            clock->advance(kStall);
            co_await runtime::testing::settle(executor);
        }
        CO_ASSERT_TRUE(queues.writer.closed());
        auto rest = co_await drain(queues.incoming);
        EXPECT_TRUE(rest.empty()) << "the incoming queue ends with the connection";
    }(clock));
}

}  // namespace
}  // namespace zepchannel
