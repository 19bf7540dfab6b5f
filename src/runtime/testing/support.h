// Helpers of the unit tests of every module that runs Asio tasks, actors or a whole system.
// Header-only and included by tests alone.
//
//     asio::io_context io;                                  // one thread, no clock waited for
//     auto value = runtime::testing::run_until_done(io, fetch());
//     runtime::testing::run_ready(io);                      // what is ready, until nothing is
//     clock->advance(30s);                                  // a ManualClock (runtime/clock.h)
//     co_await runtime::testing::settle(worker.executor()); // its fired waits have run there
//
//     const int code = runtime::testing::run_system([](runtime::System& system) {
//         return body(system.new_arbiter("worker"));        // the system stops when body ends
//     });
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/clock.h"
#include "runtime/system.h"

// ASSERT_TRUE for coroutines, which cannot use a plain return.
#define CO_ASSERT_TRUE(condition)                      \
    if (!(condition)) {                                \
        ADD_FAILURE() << "Expected true: " #condition; \
        co_return;                                     \
    }

namespace runtime::testing {

// Runs `io` on this thread until `task` is done (other tasks may still be waiting) and returns its
// result.
template <class T>
T run_until_done(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    // Asio's futures need a default value; an optional has one whatever T is.
    using Held = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<Held> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            co_return true;
        } else {
            co_return co_await std::move(inner);
        }
    };
    auto future = boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
    io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (io.run_one() == 0) throw std::runtime_error("the task cannot finish: nothing left to run");
    if constexpr (std::is_void_v<T>)
        future.get();
    else
        return std::move(*future.get());
}

// Runs what is ready on `io`, and what that makes ready, until nothing is.
inline void run_ready(boost::asio::io_context& io) {
    io.restart();
    while (io.poll() > 0) {
    }
}

// Returns once the executor has run everything posted to it before the call: after a manual
// clock's advance(), the fired waits have then completed there.
inline asio::awaitable<void> settle(const Executor& executor) {
    co_await asio::post(executor, asio::use_awaitable);
}

// Runs one coroutine on a private io_context until everything on it has finished.
inline void run_on_io(asio::awaitable<void> body) {
    asio::io_context io;
    asio::co_spawn(io, std::move(body), asio::detached);
    io.run();
}

inline asio::awaitable<void> body_then_stop(asio::awaitable<void> body) {
    try {
        co_await std::move(body);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "test body threw: " << e.what();
    }
    System::current().stop(0);
}

// Builds a system (on `clock`, the steady clock by default), runs make_body(system)'s coroutine on
// the system arbiter, stops the system when it ends and returns the exit code. make_body is a plain
// function returning the awaitable.
template <class F>
int run_system(F make_body, std::shared_ptr<Clock> clock = steady_clock()) {
    System system(std::move(clock));
    asio::co_spawn(system.arbiter().executor(), body_then_stop(make_body(system)), asio::detached);
    return system.run();
}

// A gate a handler can block on until the test opens it, telling the test when it is waiting.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

}  // namespace runtime::testing
