#include "platform/linux/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "platform/linux/netlink.h"

namespace platform::linux {
namespace {
namespace ip = boost::asio::ip;

// An address as the kernel keeps it in the socket table: IPv4 mapped into IPv6 is IPv4.
ip::address plain(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

bool loopback(const ip::address& address) {
    return address.is_loopback();  // 127.0.0.0/8, ::1
}

// The four 32-bit words of inet_diag_sockid's address, in network order (IPv4 in the first).
std::array<std::uint32_t, 4> words(const ip::address& address) {
    std::array<std::uint32_t, 4> out{};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(out.data(), bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

ip::address address_of(std::uint8_t family, const std::uint32_t (&in)[4]) {
    if (family == AF_INET) {
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), in, bytes.size());
        return plain(ip::address_v4(bytes));
    }
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in, bytes.size());
    return plain(ip::address_v6(bytes));
}

// The states a socket a process holds can be in; the table's other entries (time-wait, a listener's
// half-open requests, kernel state 12) belong to no process.
constexpr std::uint32_t kHeldStates = ~((1U << TCP_TIME_WAIT) | (1U << TCP_SYN_RECV) | (1U << 12));

}  // namespace

std::string TcpEndpoint::to_string() const {
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
    return fmt::format("{}:{}", address.to_string(), port);
}

std::optional<std::uint32_t> loopback_peer_uid(const TcpEndpoint& local, const TcpEndpoint& remote) {
    // The peer's socket: its own end is our remote one.
    const ip::address peer_address = plain(remote.address);
    const ip::address our_address = plain(local.address);
    if (!loopback(peer_address) || !loopback(our_address) || peer_address.is_v4() != our_address.is_v4())
        return std::nullopt;
    const std::uint8_t family = peer_address.is_v4() ? AF_INET : AF_INET6;

    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = kHeldStates;
    request.id.idiag_sport = htons(remote.port);
    request.id.idiag_dport = htons(local.port);
    const auto source = words(peer_address);
    const auto destination = words(our_address);
    std::memcpy(request.id.idiag_src, source.data(), sizeof request.id.idiag_src);
    std::memcpy(request.id.idiag_dst, destination.data(), sizeof request.id.idiag_dst);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // Not a dump: the kernel looks the one socket up, answers with it and acknowledges (ENOENT when none).
    netlink::Request message(SOCK_DIAG_BY_FAMILY, NLM_F_ACK);
    message.header(request);
    std::optional<std::uint32_t> owner;
    bool other = false;
    const auto done = netlink::transact(NETLINK_SOCK_DIAG, message, [&](const netlink::Message& answer) {
        if (answer.type != SOCK_DIAG_BY_FAMILY) return;
        const auto found = netlink::fixed_header<inet_diag_msg>(answer.payload);
        if (!found) {
            other = true;
            return;
        }
        // The socket asked for, still held by a process; a lookup that fell back on a listener, or a
        // socket without a file (closed by its process), is no answer.
        const bool same = ntohs(found->id.idiag_sport) == remote.port && ntohs(found->id.idiag_dport) == local.port &&
                          address_of(found->idiag_family, found->id.idiag_src) == peer_address &&
                          address_of(found->idiag_family, found->id.idiag_dst) == our_address;
        const bool held = found->idiag_inode != 0 && found->idiag_state != TCP_LISTEN &&
                          found->idiag_state != TCP_TIME_WAIT && found->idiag_state != TCP_CLOSE;
        if (!same || !held || owner) {
            other = true;
            return;
        }
        owner = found->idiag_uid;
    });
    if (!done || other) return std::nullopt;
    return owner;
}

}  // namespace platform::linux
