// A raw HTTP client for the web server's tests: it writes bytes as given and reads what comes back, so that
// tests can send partial, oversized or broken requests, over HTTP/1 or as HTTP/2 frames (h2::).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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

    // From `from`, any loopback address, to the server on 127.0.0.1.
    static asio::awaitable<RawClient> connect(std::uint16_t port, std::string_view from = "127.0.0.1") {
        tcp::socket s(co_await asio::this_coro::executor);
        s.open(tcp::v4());
        s.bind({asio::ip::make_address_v4(from), 0});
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

namespace h2 {

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
enum Type : std::uint8_t { Data = 0, Headers = 1, Settings = 4, Ping = 6, Continuation = 9 };
enum Flag : std::uint8_t { EndStream = 1, EndHeaders = 4 };

inline std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift : {16, 8, 0})
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<char>((stream >> shift) & 0xFF));
    out.append(payload);
    return out;
}

// SETTINGS of (identifier, value) pairs.
inline std::string settings(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> values = {}) {
    std::string payload;
    for (auto [id, value] : values) {
        payload.push_back(static_cast<char>(id >> 8));
        payload.push_back(static_cast<char>(id & 0xFF));
        for (int shift : {24, 16, 8, 0})
            payload.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return frame(Settings, 0, 0, payload);
}

// An HPACK block of literal fields without indexing (names and values below 127 bytes).
inline std::string header_block(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out;
    for (auto [name, value] : fields) {
        out.push_back('\0');
        out.push_back(static_cast<char>(name.size()));
        out.append(name);
        out.push_back(static_cast<char>(value.size()));
        out.append(value);
    }
    return out;
}

// The header block of a request for `path` on this server.
inline std::string request_block(std::string_view method, std::string_view path, std::uint16_t port) {
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    return header_block({{":method", method}, {":scheme", "http"}, {":path", path}, {":authority", authority}});
}

}  // namespace h2

}  // namespace morvik::websupport::testing
