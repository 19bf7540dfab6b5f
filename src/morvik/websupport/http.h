// HTTP requests and responses of the local web server, independent of the HTTP library underneath: the server
// (websupport/server.h) builds them, the router and the handlers read and answer them.
//
//     asio::awaitable<Response> handle(Request request) {
//         while (auto piece = co_await request.body.next()) { ... }   // the body, as the client sends it
//         co_return text_response(404, "Not Found");                    // websupport/responses.h
//     }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "platform/linux/socket_owner.h"

namespace morvik::websupport {

using Bytes = std::vector<std::uint8_t>;

// std::allocator, except that a vector growing by size (resize, the count constructor) leaves the new elements
// default-initialised: bytes a read is about to fill are not cleared first.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A piece of a request body as it arrived.
using BodyPiece = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Why a request body could not be read whole.
enum class BodyError : std::uint8_t {
    Incomplete,  // "Request body ended early": the client closed or reset before the body's end
    TooLarge,    // "Request body too large"
    TimedOut,    // "Request body timed out": nothing arrived for too long
};
std::string_view to_string(BodyError error) noexcept;

// Header fields in their order; names compare without regard to case.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
    // The first field of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    const std::vector<Field>& fields() const noexcept { return fields_; }
    bool empty() const noexcept { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

// Where a body's pieces come from: the connection, or bytes given whole.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The next piece; nothing once the body has ended.
    virtual boost::asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> next() = 0;
};

// A request body, read piece by piece as it arrives. Reading it is optional: the server closes a connection
// whose request body was left unread.
class Body {
public:
    Body() = default;  // empty
    explicit Body(std::shared_ptr<BodySource> source) : source_(std::move(source)) {}
    static Body from_bytes(Bytes bytes);

    boost::asio::awaitable<commons::Result<std::optional<BodyPiece>, BodyError>> next();

private:
    std::shared_ptr<BodySource> source_;
};

enum class Version : std::uint8_t { Http10, Http11, Http2 };
std::string_view to_string(Version version) noexcept;  // "HTTP/1.0", "HTTP/1.1", "HTTP/2.0"

using Endpoint = platform::linux::TcpEndpoint;

struct Request {
    std::string method;  // as sent: "GET", "POST" ...
    std::string target;  // the request target: path and query
    Version version = Version::Http11;
    Headers headers;     // HTTP/2's ":authority" is given as "Host"
    Body body;
    // The two ends of the request's connection: the server's and the client's. Who the client is follows
    // from these (connection_owner), never from what the request says.
    Endpoint local;
    Endpoint remote;

    std::string_view path() const;   // the target up to its first "?"
    std::string_view query() const;  // after the first "?", or empty
};

// The user id that owns the other end of a request's connection; none when it cannot be told.
using ConnectionOwner = std::function<std::optional<std::uint32_t>(const Request&)>;
// The kernel's answer for the request's two ends (platform::linux::loopback_peer_uid): one netlink round trip.
std::optional<std::uint32_t> connection_owner(const Request& request);

struct Response {
    std::uint16_t status = 200;
    Headers headers;
    Bytes body;
};

}  // namespace morvik::websupport
