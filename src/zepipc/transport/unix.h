// Unix-domain stream sockets of the local IPC: connecting, listening, the peer's user id and the
// socket files.
//
// Every descriptor made here is close-on-exec, so the programs the app and the service start never
// inherit an IPC connection. A listening socket's file gets its permission bits before the socket
// listens: until then a connect is refused, so nobody reaches it through wider bits the umask left.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "commons/result.h"
#include "zepipc/error.h"
#include "zepipc/framing.h"

namespace zepipc::transport::unix {

inline constexpr std::string_view kLogTarget = "zepipc::transport::unix";
inline constexpr int kListenBacklog = 1024;

using LocalAcceptor = boost::asio::local::stream_protocol::acceptor;

// Which file a path named when we looked: a file put at the same path later is another one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Connects a stream socket to the socket file at `path`. A missing file, a file nobody listens on and
// a path too long for a socket address fail with the system's error.
boost::asio::awaitable<commons::Result<LocalSocket, IoError>> connect(std::string path);

// The user id of the process at the other end: the one that connected, or for a connecting socket
// the one that listened. Taken by the kernel at connect and listen time, so the peer cannot forge it.
commons::Result<std::uint32_t, IoError> peer_uid(LocalSocket& socket);

// The process id of the process at the other end, taken as peer_uid's user id is. The service as started
// again is another process: the app tells by it that the service it told its session to has gone.
commons::Result<std::int32_t, IoError> peer_pid(LocalSocket& socket);

struct BoundSocket {
    LocalAcceptor acceptor;
    FileIdentity file;  // the socket file this bind created
};

// Binds a stream socket to `path`, sets the file's permission bits to `mode` and then listens with a
// backlog of kListenBacklog. The path must be free. A failure after the bind leaves the file in place.
commons::Result<BoundSocket, IoError> listen(const boost::asio::any_io_executor& executor, const std::string& path,
                                             mode_t mode);

// Takes one waiting connection without blocking: nothing when none is waiting, else the socket or
// the system's error.
commons::Result<std::optional<LocalSocket>, IoError> accept_now(LocalAcceptor& acceptor);

// Removes the file at `path` when it is a socket (not a link to one) owned by this process's user: a
// socket left by a crashed listener of ours. Anything else stays. True when a file was removed.
bool remove_stale_socket_file(const std::string& path);

// The end of a listener: removes the file at `path` when it is still the one `file` names, and logs
// that at trace level; a failure is ignored.
void remove_socket_file(const std::string& path, const FileIdentity& file);

// The file at `path` as it is now, without following a link.
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace zepipc::transport::unix
