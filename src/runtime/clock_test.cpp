/*
 * Checks timers on a clock moved by hand and on the real steady clock. In the manual-clock tests,
 * handlers made by report() append to one list, and the order of that list is what is asserted.
 * Moving the clock or cancelling a wait is followed by run_ready(), which lets the handlers run
 * before the list is read.
 */
#include "runtime/clock.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "runtime/testing/support.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_ready;

// What each timer of a test reported, in the order the reports came.
using Reports = std::vector<std::string>;

auto report(Reports& reports, std::string name) {
    // The list is captured by reference, so it must outlive each run of the handler; the name is
    // copied in.
    return [&reports, name](bool expired) { reports.push_back(name + (expired ? " expired" : " cancelled")); };
}

TEST(ManualClock, FiresWaitsInExpiryOrderOnlyWhenAdvanced) {
    asio::io_context io;
    auto clock = std::make_shared<ManualClock>();
    const TimePoint start = clock->now();
    Reports reports;
    Timer ten(io.get_executor(), clock);
    Timer five(io.get_executor(), clock);
    Timer also_five(io.get_executor(), clock);
    ten.expires_after(10s);
    five.expires_after(5s);
    also_five.expires_after(5s);
    // The longest wait starts first, so reports in starting order would fail the test. The two 5s
    // waits tie and are expected in the order they were started.
    ten.async_wait(report(reports, "10s"));
    five.async_wait(report(reports, "5s"));
    also_five.async_wait(report(reports, "5s again"));
    EXPECT_EQ(clock->waiting(), 3u);
    EXPECT_EQ(clock->next_expiry(), start + 5s);

    run_ready(io);
    EXPECT_TRUE(reports.empty()) << "time stands still";
    clock->advance(4s);
    run_ready(io);
    EXPECT_TRUE(reports.empty());
    // One jump from 4s to 24s passes both expiries, 5s and 10s, and the reports must still come in
    // expiry order.
    clock->advance(20s);
    run_ready(io);
    EXPECT_EQ(reports, (Reports{"5s expired", "5s again expired", "10s expired"}));
    EXPECT_EQ(clock->now(), start + 24s);
    EXPECT_EQ(clock->waiting(), 0u);

    clock->advance_to(start);  // never backwards
    EXPECT_EQ(clock->now(), start + 24s);
}

TEST(ManualClock, CancelledAndReplacedWaitsEndWithFalse) {
    asio::io_context io;
    auto clock = std::make_shared<ManualClock>();
    Reports reports;
    Timer cancelled(io.get_executor(), clock);
    Timer moved(io.get_executor(), clock);
    // Held in an optional so that reset() can destroy the timer while its wait is under way.
    std::optional<Timer> destroyed(std::in_place, io.get_executor(), clock);
    Timer past(io.get_executor(), clock);
    for (Timer* t : {&cancelled, &moved, &*destroyed}) {
        t->expires_after(5s);
    }
    cancelled.async_wait(report(reports, "cancel()"));
    moved.async_wait(report(reports, "new expiry"));
    destroyed->async_wait(report(reports, "destroyed"));
    // An expiry already past needs no advance of the clock. Its report comes first in the list
    // below, ahead of the three waits ended after it was started.
    past.expires_at(clock->now() - 1s);
    past.async_wait(report(reports, "already due"));

    cancelled.cancel();
    moved.expires_after(1s);  // ends the wait under way, as Asio's timers do
    destroyed.reset();
    run_ready(io);
    EXPECT_EQ(reports, (Reports{"already due expired", "cancel() cancelled", "new expiry cancelled", "destroyed cancelled"}));
    EXPECT_EQ(clock->waiting(), 0u);

    // The new expiry, 1s after the start, was kept but had no wait of its own. This starts one,
    // and advancing by exactly 1s is enough to end it.
    moved.async_wait(report(reports, "rearmed"));
    clock->advance(1s);
    run_ready(io);
    EXPECT_EQ(reports.back(), "rearmed expired");
}

asio::awaitable<bool> nap(std::shared_ptr<Clock> clock) {
    co_return co_await sleep_for(1ms, std::move(clock));
}

TEST(SteadyClock, SleepsForReal) {
    asio::io_context io;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(testing::run_until_done(io, nap(steady_clock())));
    // Only a lower bound is checked, since a real sleep may last longer than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1ms);
    EXPECT_EQ(current_clock(), steady_clock()) << "a thread outside any arbiter uses the steady clock";
}

}  // namespace
}  // namespace runtime
