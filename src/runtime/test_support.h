// Helpers of the runtime's own tests.
#pragma once

#include <exception>
#include <future>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/system.h"

// ASSERT_TRUE for coroutines, which cannot use a plain return.
#define CO_ASSERT_TRUE(condition)                      \
    if (!(condition)) {                                \
        ADD_FAILURE() << "Expected true: " #condition; \
        co_return;                                     \
    }

namespace runtime::testing {

inline asio::awaitable<void> body_then_stop(asio::awaitable<void> body) {
    try {
        co_await std::move(body);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "test body threw: " << e.what();
    }
    System::current().stop(0);
}

// Builds a system, runs make_body(system)'s coroutine on the system arbiter, stops the system when
// it ends and returns the exit code. make_body is a plain function returning the awaitable.
template <class F>
int run_system(F make_body) {
    System system;
    asio::co_spawn(system.arbiter().executor(), body_then_stop(make_body(system)), asio::detached);
    return system.run();
}

// Runs one coroutine on a private io_context until everything on it has finished.
inline void run_on_io(asio::awaitable<void> body) {
    asio::io_context io;
    asio::co_spawn(io, std::move(body), asio::detached);
    io.run();
}

// A gate a handler can block on until the test opens it, telling the test when it is waiting.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

}  // namespace runtime::testing
