#include "zepclient/platform/linux/network_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "commons/log.h"

namespace zepclient::platform::linux {
namespace {

// Closes the socket when the watcher ends.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether one received batch holds a change of the IPv4 state: an address or a route added or removed.
// The walk of NLMSG_OK and NLMSG_NEXT, written out: the macros compare the header's unsigned length with a
// signed remainder.
bool holds_change(const char* data, std::size_t size) {
    for (std::size_t offset = 0; size - offset >= sizeof(nlmsghdr);) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(data + offset);
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - offset) break;
        offset += std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), size - offset);
        switch (header->nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWROUTE:
            case RTM_DELROUTE: return true;
            default: break;
        }
    }
    return false;
}

}  // namespace

void network_watcher(const PlatformEventSink& deliver) {
    Socket socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (socket.fd < 0) {
        LOG_ERROR("Cannot watch the network: {}", std::strerror(errno));
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        LOG_ERROR("Cannot watch the network: {}", std::strerror(errno));
        return;
    }
    LOG_DEBUG("Network event watcher started");
    // Large enough for the batches a change of several addresses and routes gives.
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    for (;;) {
        const ssize_t n = ::recv(socket.fd, buffer.data(), buffer.size(), 0);
        bool changed = false;
        if (n < 0) {
            if (errno == EINTR) continue;
            // The kernel dropped messages we read too slowly: something changed all the same.
            if (errno != ENOBUFS) {
                LOG_ERROR("Cannot watch the network: {}", std::strerror(errno));
                break;
            }
            changed = true;
        } else {
            changed = holds_change(buffer.data(), static_cast<std::size_t>(n));
        }
        if (!changed) continue;
        LOG_DEBUG("Received network watch event, notifying application");
        if (!deliver(PlatformEvent::NetworkChanged)) break;
    }
    LOG_DEBUG("Network event watcher loop terminated");
}

}  // namespace zepclient::platform::linux
