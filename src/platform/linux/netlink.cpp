/*
 * Builds netlink requests in a byte vector, sends one on a fresh socket and walks the replies. A
 * Request grows by appending aligned pieces, and its length and sequence number are filled in only
 * when transact asks for the bytes. transact then splits each datagram into messages, passes the
 * data ones to the callback and ends on a done, acknowledgement or error message. The callback
 * usually goes on with for_each_attribute and the read helpers, which view the receive buffer
 * without copying it.
 */
#include "platform/linux/netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux::netlink {
namespace {

// Rounds up to netlink's 4-byte boundary: 16 stays 16, 17 becomes (17 + 3) & ~3 = 20.
constexpr std::size_t align(std::size_t n) {
    return (n + NLMSG_ALIGNTO - 1) & ~static_cast<std::size_t>(NLMSG_ALIGNTO - 1);
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Owns the descriptor, so every return from transact closes it. A failed open leaves -1, which the
// caller must check while errno is still fresh.
class Socket {
public:
    explicit Socket(int protocol) : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// The message header has to be the first piece, as bytes() rewrites it at offset zero.
Request::Request(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
    append(&header, sizeof header);
}

void Request::append(const void* data, std::size_t size) {
    // Sized first, then copied: the padding comes out zero, and GCC 12 at -O2 does not see an overflow in a
    // range insert into the empty vector that is not there.
    const std::size_t at = bytes_.size();
    bytes_.resize(align(at + size));
    if (size > 0) std::memcpy(bytes_.data() + at, data, size);
}

Request& Request::attribute(std::uint16_t type, const void* data, std::size_t size) {
    nlattr header{};
    header.nla_type = type;
    // The length counts the attribute's header and value but not the padding: a 5-byte value gives
    // 9, while the attribute takes up 12 bytes.
    header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    const auto* h = reinterpret_cast<const std::byte*>(&header);
    bytes_.insert(bytes_.end(), h, h + sizeof header);
    append(data, size);
    return *this;
}

// The returned span views the request's own storage, so appending anything afterwards may
// invalidate it. Calling again just rewrites length and sequence number.
std::span<const std::byte> Request::bytes(std::uint32_t sequence) {
    nlmsghdr header;
    std::memcpy(&header, bytes_.data(), sizeof header);
    header.nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    header.nlmsg_seq = sequence;
    std::memcpy(bytes_.data(), &header, sizeof header);
    return bytes_;
}

commons::Result<void, std::error_code> transact(int protocol, Request& request,
                                                const std::function<void(const Message&)>& on_message) {
    Socket socket(protocol);
    if (socket.fd() < 0) return commons::Err{last_error()};
    constexpr std::uint32_t kSequence = 1;
    const auto out = request.bytes(kSequence);
    // A zero port ID, left by the initialisation, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return commons::Err{last_error()};

    alignas(nlmsghdr) std::byte buffer[32768];
    while (true) {
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return commons::Err{last_error()};
        if (n == 0) return commons::Err{std::make_error_code(std::errc::connection_aborted)};
        // Payloads handed to the callback point into this buffer and are overwritten by the next
        // receive; a callback must copy what it wants to keep.
        std::span<const std::byte> rest(buffer, static_cast<std::size_t>(n));
        while (rest.size() >= sizeof(nlmsghdr)) {
            nlmsghdr header;
            std::memcpy(&header, rest.data(), sizeof header);
            // Guards the subtraction below, which would wrap for a length under the header's size,
            // and keeps the payload inside the datagram.
            if (header.nlmsg_len < sizeof header || header.nlmsg_len > rest.size())
                return commons::Err{std::make_error_code(std::errc::bad_message)};
            const auto payload = rest.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
            // The last message may come without its padding, so the rounded length can exceed what
            // is left: 18 bytes round to 20.
            rest = rest.subspan(std::min(rest.size(), align(header.nlmsg_len)));
            if (header.nlmsg_seq != kSequence) continue;
            if (header.nlmsg_type == NLMSG_DONE) return {};
            if (header.nlmsg_type == NLMSG_ERROR) {
                auto error = fixed_header<nlmsgerr>(payload);
                if (!error) return commons::Err{std::make_error_code(std::errc::bad_message)};
                // The kernel sends a negated errno, so -13 becomes error code 13; zero means
                // success.
                if (error->error != 0) return commons::Err{std::error_code(-error->error, std::system_category())};
                return {};  // the acknowledgement of a plain request
            }
            on_message(Message{header.nlmsg_type, payload});
        }
    }
}

void for_each_attribute(std::span<const std::byte> bytes,
                        const std::function<void(std::uint16_t, std::span<const std::byte>)>& on_attribute) {
    while (bytes.size() >= NLA_HDRLEN) {
        nlattr header;
        std::memcpy(&header, bytes.data(), sizeof header);
        // A malformed length ends the walk silently; attributes already reported stand. A length
        // below the header's size could also keep the loop from advancing.
        if (header.nla_len < NLA_HDRLEN || header.nla_len > bytes.size()) return;
        // The top bits of the type are flags (nested, network byte order) and would spoil a
        // comparison with a plain type.
        on_attribute(static_cast<std::uint16_t>(header.nla_type & NLA_TYPE_MASK),
                     bytes.subspan(NLA_HDRLEN, header.nla_len - NLA_HDRLEN));
        bytes = bytes.subspan(std::min(bytes.size(), align(header.nla_len)));
    }
}

// Copies the bytes in host order, and only the first four of a longer value. The copy also avoids
// a misaligned read.
std::uint32_t read_u32(std::span<const std::byte> value) {
    std::uint32_t v = 0;
    if (value.size() >= sizeof v) std::memcpy(&v, value.data(), sizeof v);
    return v;
}

std::uint16_t read_u16(std::span<const std::byte> value) {
    std::uint16_t v = 0;
    if (value.size() >= sizeof v) std::memcpy(&v, value.data(), sizeof v);
    return v;
}

}  // namespace platform::linux::netlink
