// A raw HTTP client for the web server's tests: it writes bytes as given and reads what comes back, so that
// tests can send partial, oversized or broken requests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace morvik::websupport::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RawClient {
    tcp::socket socket;

    static asio::awaitable<RawClient> connect(std::uint16_t port) {
        tcp::socket s(co_await asio::this_coro::executor);
        co_await s.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_awaitable);
        co_return RawClient{std::move(s)};
    }

    asio::awaitable<void> send(std::string_view bytes) {
        co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
    }

    // What arrives until the server closes, or until `wait` passes without anything more.
    asio::awaitable<std::string> receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        using namespace asio::experimental::awaitable_operators;
        std::string out;
        char buffer[16384];
        while (true) {
            asio::steady_timer timer(co_await asio::this_coro::executor, wait);
            auto outcome = co_await (socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable)) ||
                                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (outcome.index() == 1) break;
            auto [ec, n] = std::get<0>(outcome);
            if (ec) {
                closed = true;
                break;
            }
            out.append(buffer, n);
        }
        co_return out;
    }

    bool closed = false;
};

}  // namespace morvik::websupport::testing
