// Who is at the other end of a loopback TCP connection: the user id that owns the peer's socket.
//
// macOS tells a local peer's user only on a Unix socket (LOCAL_PEERCRED); for a TCP connection its kernel
// knows each socket's owner but offers no call on the connection that names it (lsof finds it by walking the
// processes' descriptors). The Linux kernel answers the question directly through its socket diagnostics
// (sock_diag(7)): one NETLINK_SOCK_DIAG request (inet_diag_req_v2, IPv4 or IPv6) for the exact 4-tuple names
// the socket whose local end is the connection's remote end, and its `idiag_uid`, the user id of the socket's
// file, is the owner.
//
//     platform::linux::TcpEndpoint local{address, port}, remote{...};   // of our accepted socket
//     if (auto uid = platform::linux::loopback_peer_uid(local, remote)) ...;   // none: the owner is unknown
//
// None, rather than a guess, whenever the kernel does not know: an end that is not a loopback address (the
// peer may be another machine), a peer already gone (a socket its process has closed is orphaned or in
// time-wait and reports uid 0 without a file: that is no owner), an answer for another socket, a request
// the kernel refuses or a netlink socket that cannot be had. IPv4 addresses mapped into IPv6 are asked as
// IPv4. Blocks for one netlink round trip, which the kernel answers within the send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace platform::linux {

// One end of a TCP connection.
struct TcpEndpoint {
    boost::asio::ip::address address;
    std::uint16_t port = 0;

    std::string to_string() const;  // "127.0.0.1:631", "[::1]:631"
    friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

// The user id owning the socket at `remote`'s end of the loopback connection whose ends are `local` (ours)
// and `remote` (the peer's).
std::optional<std::uint32_t> loopback_peer_uid(const TcpEndpoint& local, const TcpEndpoint& remote);

}  // namespace platform::linux
