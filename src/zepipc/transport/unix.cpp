/*
 * Opens, accepts and identifies Unix-domain stream sockets, and clears away the files that
 * listeners leave behind. Descriptors come from raw system calls, so that their flags are set at
 * creation, and are then handed to Asio objects, which own and close them from that point on. A
 * listener goes through listen, then accept_now for its waiting connections, and at its end
 * remove_socket_file with the identity that listen returned. Failures come back as IoError values,
 * taken from errno or from an Asio error code.
 */
#include "zepipc/transport/unix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"

namespace zepipc::transport::unix {
namespace {

namespace asio = boost::asio;
using commons::Err;
using Protocol = asio::local::stream_protocol;

// sockaddr_un holds the path and its terminating zero.
bool fits_socket_address(const std::string& path) {
    // Strictly less, to leave room for the zero: with Linux's 108-byte sun_path, a path of 107
    // characters fits and one of 108 does not.
    return path.size() < sizeof(sockaddr_un::sun_path);
}

IoError path_too_long() {
    return IoError::from_code(std::make_error_code(std::errc::filename_too_long));
}

}  // namespace

asio::awaitable<commons::Result<LocalSocket, IoError>> connect(std::string path) {
    commons::Result<LocalSocket, IoError> result = Err{path_too_long()};
    // Must come before the endpoint is built below: Asio's endpoint constructor throws on an
    // overlong path, which would bypass the Result.
    if (!fits_socket_address(path)) co_return result;
    const auto executor = co_await asio::this_coro::executor;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result = Err{IoError::last_os_error()};
        co_return result;
    }
    LocalSocket socket(executor);
    boost::system::error_code ec;
    socket.assign(Protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        // A failed assign leaves the descriptor with us, hence the close by hand. After a
        // successful one the socket's destructor closes it on the error return below.
        result = Err{IoError::from_code(ec)};
        co_return result;
    }
    // Asio connects without blocking, awaits the completion and reports the socket's pending error.
    const auto [connect_ec] =
        co_await socket.async_connect(Protocol::endpoint(path), asio::as_tuple(asio::use_awaitable));
    if (connect_ec) {
        result = Err{IoError::from_code(connect_ec)};
        co_return result;
    }
    result = std::move(socket);
    co_return result;
}

commons::Result<std::uint32_t, IoError> peer_uid(LocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Err{IoError::last_os_error()};
    return static_cast<std::uint32_t>(credentials.uid);
}

commons::Result<std::int32_t, IoError> peer_pid(LocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Err{IoError::last_os_error()};
    return static_cast<std::int32_t>(credentials.pid);
}

commons::Result<BoundSocket, IoError> listen(const asio::any_io_executor& executor, const std::string& path,
                                             mode_t mode) {
    if (!fits_socket_address(path)) return Err{path_too_long()};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Err{IoError::last_os_error()};
    auto fail = [fd] {
        // Read errno before the close, which may overwrite it.
        IoError error = IoError::last_os_error();
        ::close(fd);
        return Err{std::move(error)};
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length check above keeps this copy inside sun_path, and the zero-initialized address
    // supplies the terminating zero.
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
    // The bits first: nobody connects before listen(), so nobody gets in under the umask's bits.
    if (::chmod(path.c_str(), mode) != 0) return fail();
    // Recorded while the file is fresh from the bind, so that remove_socket_file can later tell it
    // from a successor's. A failed lstat leaves its reason in errno for fail().
    const auto file = file_identity(path);
    if (!file) return fail();
    if (::listen(fd, kListenBacklog) != 0) return fail();

    LocalAcceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.assign(Protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return Err{IoError::from_code(ec)};
    }
    return BoundSocket{std::move(acceptor), *file};
}

commons::Result<std::optional<LocalSocket>, IoError> accept_now(LocalAcceptor& acceptor) {
    for (;;) {
        // Linux does not pass the listener's flags on to accepted sockets, so both are asked for
        // again. The call itself returns at once only because listen() made the listening
        // descriptor non-blocking.
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A signal interrupted the call before a connection was taken, so try again.
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<LocalSocket>();
            return Err{IoError::last_os_error()};
        }
        LocalSocket socket(acceptor.get_executor());
        boost::system::error_code ec;
        socket.assign(Protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return Err{IoError::from_code(ec)};
        }
        return std::optional<LocalSocket>(std::move(socket));
    }
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

bool remove_stale_socket_file(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    // lstat describes a link itself, so a link to a socket fails the type test here.
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) return false;
    return ::unlink(path.c_str()) == 0;
}

void remove_socket_file(const std::string& path, const FileIdentity& file) {
    // A listener started after this one may have put its own socket at the path. Ours cannot share
    // its inode: an open socket keeps the inode of the file it was bound to, even once unlinked.
    if (file_identity(path) != file) return;
    // Reached only when device and inode both match; a missing path yields nullopt, which is
    // unequal to any identity and has already returned.
    if (::unlink(path.c_str()) == 0) LOG_TRACE("Removed socket file at: {}", path);
}

}  // namespace zepipc::transport::unix
