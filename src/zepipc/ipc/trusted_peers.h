// The users whose processes one end of the IPC talks to.
//
// A socket path in /var/tmp can be taken by any local user while its owner is not running, so each end
// checks the user id of the process at the other end (transport::unix::peer_uid) before it trusts the
// connection: the app sends its requests (passwords, tokens) only to a service running as root, and its
// listener takes events only from the service and from its own user.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "commons/result.h"
#include "zepipc/error.h"
#include "zepipc/framing.h"

namespace zepipc::ipc {

class TrustedPeers {
public:
    // The service, which runs as root.
    static TrustedPeers root() { return TrustedPeers({0}); }
    static TrustedPeers users(std::initializer_list<std::uint32_t> uids) { return TrustedPeers(uids); }

    bool allows(std::uint32_t uid) const { return std::find(uids_.begin(), uids_.end(), uid) != uids_.end(); }

private:
    explicit TrustedPeers(std::initializer_list<std::uint32_t> uids) : uids_(uids) {}

    std::vector<std::uint32_t> uids_;
};

// Whether the process at the other end of `socket` runs as one of `peers`. A stranger is IoError
// PermissionDenied, "IPC peer is not trusted: user id <uid>".
commons::Result<void, IoError> check_peer(LocalSocket& socket, const TrustedPeers& peers);

// Whether the file at `path` is a socket owned by one of `peers`, before anything connects to it. A
// link is refused whatever it points at: in a sticky folder another user may plant one at our path,
// pointing at someone else's socket. IoError PermissionDenied, "IPC socket is not trusted: <path> is a
// link" ("is not a socket", "belongs to user id <uid>"); a missing file is the system's error.
commons::Result<void, IoError> check_socket_file(const std::string& path, const TrustedPeers& peers);

}  // namespace zepipc::ipc
