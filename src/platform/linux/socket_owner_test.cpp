#include "platform/linux/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commons/spawn/spawn.h"
#include "commons/unique_fd.h"

namespace platform::linux {
namespace {
namespace ip = boost::asio::ip;
using commons::UniqueFd;

constexpr std::uint32_t kNobody = 65534;

TcpEndpoint endpoint_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return {ip::address_v4(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port)};
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return {ip::address_v6(bytes), ntohs(in6.sin6_port)};
}

// The two ends of an accepted socket, as the server sees them.
struct Ends {
    TcpEndpoint local, remote;
};
Ends ends_of(int fd) {
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size), 0);
    EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size), 0);
    return {endpoint_of(local), endpoint_of(remote)};
}

// The loopback address of the family at the port.
sockaddr_storage loopback_at(int family, std::uint16_t port, socklen_t& size) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(port);
        size = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(port);
        size = sizeof in6;
    }
    return address;
}

// A listener on the loopback address of the family at a free port; none when the machine has no such address.
struct Listener {
    int family = AF_INET;
    UniqueFd fd;
    std::uint16_t port = 0;
    const char* host() const { return family == AF_INET ? "127.0.0.1" : "::1"; }
};
std::optional<Listener> listen_on(int family) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t size = 0;
    sockaddr_storage address = loopback_at(family, 0, size);
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd.get(), 4) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return std::nullopt;
    return Listener{family, std::move(fd), endpoint_of(address).port};
}

UniqueFd connect_to(const Listener& listener) {
    UniqueFd fd(::socket(listener.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t size = 0;
    const sockaddr_storage address = loopback_at(listener.family, listener.port, size);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size), 0) << std::strerror(errno);
    return fd;
}

// The next connection, within a minute.
UniqueFd accept_from(const Listener& listener) {
    pollfd watch{listener.fd.get(), POLLIN, 0};
    if (::poll(&watch, 1, 60'000) != 1) return UniqueFd();
    return UniqueFd(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

TEST(LoopbackPeerUid, IsTheOwnerOfOurOwnPeerSocketOverIpv4AndIpv6AndMappedAddresses) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        auto listener = listen_on(family);
        if (!listener) {
            ASSERT_EQ(family, AF_INET6) << "the machine has 127.0.0.1";
            continue;  // no ::1 here
        }
        const UniqueFd client = connect_to(*listener);
        const UniqueFd accepted = accept_from(*listener);
        ASSERT_GE(accepted.get(), 0);
        const Ends ends = ends_of(accepted.get());
        EXPECT_EQ(loopback_peer_uid(ends.local, ends.remote), ::geteuid());
        if (family == AF_INET) {
            // As an IPv6 listener of both families sees an IPv4 peer.
            const TcpEndpoint local{ip::make_address_v6(ip::v4_mapped, ends.local.address.to_v4()), ends.local.port};
            const TcpEndpoint remote{ip::make_address_v6(ip::v4_mapped, ends.remote.address.to_v4()), ends.remote.port};
            EXPECT_EQ(loopback_peer_uid(local, remote), ::geteuid());
        }
        // The tuple turned round names our own accepted socket, whose owner we are too; a port that no
        // connection of the listener has is none.
        EXPECT_EQ(loopback_peer_uid(ends.remote, ends.local), ::geteuid());
        EXPECT_EQ(
            loopback_peer_uid(ends.local, {ends.remote.address, static_cast<std::uint16_t>(ends.remote.port + 1)}),
            std::nullopt);
    }
}

TEST(LoopbackPeerUid, IsNoneWithoutAskingForAnEndThatIsNotLoopback) {
    const TcpEndpoint ours{ip::make_address("127.0.0.1"), 7311};
    const struct {
        TcpEndpoint local, remote;
    } cases[] = {
        {ours, {ip::make_address("192.0.2.7"), 40000}},
        {{ip::make_address("192.0.2.1"), 7311}, {ip::make_address("127.0.0.1"), 40000}},
        {{ip::make_address("2001:db8::1"), 7311}, {ip::make_address("::1"), 40000}},
        {ours, {ip::make_address("::1"), 40000}},  // families that cannot be one connection
        {ours, {ip::make_address("::"), 40000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loopback_peer_uid(c.local, c.remote), std::nullopt)
            << c.local.to_string() << " " << c.remote.to_string();
}

// A peer of another user: a child under setpriv that connects and holds its connection until its standard
// input ends. Once it has gone, its closed socket (which the kernel keeps a while, owned by no file) is no
// owner: it must not pass for root's.
TEST(LoopbackPeerUid, IsTheOtherUsersWhileItsChildHoldsTheConnectionAndNoneOnceItHasGone) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs a child as another user";
    if (!std::filesystem::exists("/usr/bin/setpriv") || !std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "setpriv and python3 are needed";
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        auto listener = listen_on(family);
        if (!listener) continue;
        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        UniqueFd read_end(input[0]), write_end(input[1]);
        commons::spawn::RunOptions options;
        options.stdin_fd = read_end.get();
        options.time_limit = std::chrono::seconds(120);
        const std::string uid = std::to_string(kNobody);
        auto child =
            commons::spawn::start("/usr/bin/setpriv",
                                  {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--", "/usr/bin/python3", "-c",
                                   "import socket, sys\n"
                                   "s = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
                                   "sys.stdin.read()\n",
                                   listener->host(), std::to_string(listener->port)},
                                  options);
        ASSERT_TRUE(child) << child.error().message();
        read_end.reset();
        const UniqueFd accepted = accept_from(*listener);
        ASSERT_GE(accepted.get(), 0) << "the child connects";
        const Ends ends = ends_of(accepted.get());
        EXPECT_EQ(loopback_peer_uid(ends.local, ends.remote), kNobody);

        write_end.reset();
        auto ended = std::move(*child).wait(options);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->status.success()) << ended->stderr_bytes;
        EXPECT_EQ(loopback_peer_uid(ends.local, ends.remote), std::nullopt) << "the peer has gone";
    }
}

}  // namespace
}  // namespace platform::linux
