// Helpers of the unit tests that run Asio tasks on one thread: no test waits for a clock.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zepipc::testing {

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

}  // namespace zepipc::testing
