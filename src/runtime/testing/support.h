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

namespace detail {

// The one co_spawn behind every run_until_done, whatever the task's result: spawning an awaitable<T> with
// use_future instantiates Asio's whole spawn and future machinery for each T, which made every test file pay
// for it once per result type it ran.
inline void run_task_until_done(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
    // Shared with the completion handler: a task left unfinished by the throw below may still end later.
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    boost::asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr e) {
        outcome->done = true;
        outcome->error = std::move(e);
    });
    io.restart();
    while (!outcome->done)
        if (io.run_one() == 0) throw std::runtime_error("the task cannot finish: nothing left to run");
    if (outcome->error) std::rethrow_exception(outcome->error);
}

}  // namespace detail

// Runs `io` on this thread until `task` is done (other tasks may still be waiting) and returns its
// result; what the task throws is thrown here.
template <class T>
T run_until_done(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
        detail::run_task_until_done(io, std::move(task));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        auto keep = [](boost::asio::awaitable<T> inner,
                       std::shared_ptr<std::optional<T>> out) -> boost::asio::awaitable<void> {
            out->emplace(co_await std::move(inner));
        };
        detail::run_task_until_done(io, keep(std::move(task), result));
        return std::move(**result);
    }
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
