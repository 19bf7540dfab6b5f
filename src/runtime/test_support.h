// Helpers of the runtime's own tests.
#pragma once

#include <exception>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/reply.h"

// ASSERT_TRUE for coroutines, which cannot use a plain return.
#define CO_ASSERT_TRUE(condition)                      \
    if (!(condition)) {                                \
        ADD_FAILURE() << "Expected true: " #condition; \
        co_return;                                     \
    }

namespace runtime::testing {

// Runs one coroutine on a private io_context until everything on it has finished.
inline void run_on_io(asio::awaitable<void> body) {
    asio::io_context io;
    asio::co_spawn(io, std::move(body), asio::detached);
    io.run();
}

}  // namespace runtime::testing
