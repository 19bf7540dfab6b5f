#include "zepipc/ipc/trusted_peers.h"

#include <fmt/format.h>

#include "zepipc/transport/unix.h"

namespace zepipc::ipc {

commons::Result<void, IoError> check_peer(LocalSocket& socket, const TrustedPeers& peers) {
    VORTA_TRY_ASSIGN(const std::uint32_t uid, transport::unix::peer_uid(socket));
    if (!peers.allows(uid))
        return commons::Err{
            IoError(IoErrorKind::PermissionDenied, fmt::format("IPC peer is not trusted: user id {}", uid))};
    return {};
}

}  // namespace zepipc::ipc
