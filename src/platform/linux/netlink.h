// The little of netlink(7) the location queries need: one request on a fresh socket and the messages that
// answer it, with their attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "commons/result.h"

struct nlmsghdr;

namespace platform::linux::netlink {

// A request: the message header, a fixed header of the protocol (rtmsg, genlmsghdr ...) and attributes.
class Request {
public:
    Request(std::uint16_t type, std::uint16_t flags);

    template <class T>
    Request& header(const T& fixed) {
        append(&fixed, sizeof fixed);
        return *this;
    }
    Request& attribute(std::uint16_t type, const void* data, std::size_t size);
    Request& attribute(std::uint16_t type, std::string_view text_with_zero) {
        return attribute(type, text_with_zero.data(), text_with_zero.size());
    }

    // The finished message with the given sequence number.
    std::span<const std::byte> bytes(std::uint32_t sequence);

private:
    void append(const void* data, std::size_t size);
    std::vector<std::byte> bytes_;
};

// One received message: its type and its payload after the message header.
struct Message {
    std::uint16_t type;
    std::span<const std::byte> payload;
};

// Sends the request on a new socket of the protocol (NETLINK_ROUTE, NETLINK_GENERIC) and hands each
// answering message to `on_message`, up to the end of a dump or the acknowledgement of a plain request
// (send plain requests with NLM_F_ACK). A negative acknowledgement is the error it carries.
commons::Result<void, std::error_code> transact(int protocol, Request& request,
                                                const std::function<void(const Message&)>& on_message);

// Calls on_attribute(type, value) for each attribute in the bytes (after a message's fixed header).
void for_each_attribute(std::span<const std::byte> bytes,
                        const std::function<void(std::uint16_t, std::span<const std::byte>)>& on_attribute);

// The payload's fixed header, or nothing when the payload is too short.
template <class T>
std::optional<T> fixed_header(std::span<const std::byte> payload) {
    if (payload.size() < sizeof(T)) return std::nullopt;
    T header;
    std::memcpy(&header, payload.data(), sizeof header);
    return header;
}

// The bytes after the fixed header T (rounded up to netlink's alignment), where its attributes begin.
template <class T>
std::span<const std::byte> after_header(std::span<const std::byte> payload) {
    constexpr std::size_t aligned = (sizeof(T) + 3) & ~std::size_t{3};
    return payload.size() >= aligned ? payload.subspan(aligned) : std::span<const std::byte>();
}

// An attribute's value as an unsigned integer of the given width; zero when it is too short.
std::uint32_t read_u32(std::span<const std::byte> value);
std::uint16_t read_u16(std::span<const std::byte> value);

}  // namespace platform::linux::netlink
