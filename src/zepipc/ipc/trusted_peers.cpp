/*
 * Admits or refuses by user id, at two moments: check_socket_file looks at the path, check_peer at
 * the process behind a connected socket. Both return an empty result for success and
 * PermissionDenied for a stranger.
 */
#include "zepipc/ipc/trusted_peers.h"

#include <sys/stat.h>

#include <string_view>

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

commons::Result<void, IoError> check_socket_file(const std::string& path, const TrustedPeers& peers) {
    struct stat status {};
    // lstat reports a link itself instead of what it points to; with stat the S_ISLNK test below
    // could not see one.
    if (::lstat(path.c_str(), &status) != 0) return commons::Err{IoError::last_os_error()};
    auto refuse = [&path](std::string_view why) {
        return commons::Err{
            IoError(IoErrorKind::PermissionDenied, fmt::format("IPC socket is not trusted: {} {}", path, why))};
    };
    if (S_ISLNK(status.st_mode)) return refuse("is a link");
    if (!S_ISSOCK(status.st_mode)) return refuse("is not a socket");
    if (!peers.allows(status.st_uid)) return refuse(fmt::format("belongs to user id {}", status.st_uid));
    return {};
}

}  // namespace zepipc::ipc
