/*
 * Tests the Unix socket functions against the real kernel, with socket files in a temporary
 * directory for each test. The connection test plays both ends in one process: connect completes
 * as soon as the kernel has queued the connection, and accept_now picks it up afterwards, so no
 * second thread is needed. Stale files are made by binding a socket and closing it without ever
 * listening. File identities, compared before and after a call, show whether a path still names
 * the same file.
 */
#include "zepipc/transport/unix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace zepipc::transport::unix {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using commons::testing::TempDir;
using runtime::testing::run_until_done;

// A socket file nobody listens on, as a crashed listener leaves it.
void leave_socket_file(const std::string& path) {
    // Closing a bound socket does not unlink its file, so the path stays behind and a connect to
    // it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte short of the array, so the zero from the initializer always ends the path.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

// Success maps to the empty code, which equals none of the expected errors, so an unexpected
// connection fails the comparison.
std::error_code os_error(const commons::Result<LocalSocket, IoError>& result) {
    return result ? std::error_code() : result.error().code();
}

bool close_on_exec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(UnixTransport, ConnectFailsWithTheSystemError) {
    TempDir dir("ipc-transport");
    asio::io_context io;
    const std::string stale = dir / "stale.local";
    leave_socket_file(stale);
    // 120 characters in the name alone already exceed Linux's 108-byte sun_path, however short the
    // directory's path is.
    const std::string too_long = dir.path().string() + "/" + std::string(120, 'x');
    struct Case {
        std::string path;
        std::errc error;
    };
    const Case cases[] = {
        {dir / "missing.local", std::errc::no_such_file_or_directory},
        {stale, std::errc::connection_refused},
        {too_long, std::errc::filename_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An error code is compared with a portable condition here, so the match is by meaning and
        // not by category.
        EXPECT_EQ(os_error(run_until_done(io, connect(c.path))), std::make_error_condition(c.error));
    }
}

TEST(UnixTransport, ListensWithOwnerOnlyBitsWhateverTheUmask) {
    TempDir dir("ipc-transport");
    asio::io_context io;
    const std::string path = dir / "app.local";
    // With a umask of 0 the bind alone would leave the file open to everyone, so the 0600 seen
    // below can only come from listen's chmod. The umask belongs to the whole process and is put
    // back before any assertion can leave the test.
    const mode_t previous = ::umask(0);
    auto bound = listen(io.get_executor(), path, 0600);
    ::umask(previous);
    ASSERT_TRUE(bound) << bound.error().message();

    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so none of those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(file_identity(path), bound->file);

    // Descriptors on both ends are close-on-exec; the peer is this process, by its user and its id.
    auto connected = run_until_done(io, connect(path));
    ASSERT_TRUE(connected) << connected.error().message();
    // The connection already waits in the listener's backlog, so a single non-blocking call must
    // find it.
    auto accepted = accept_now(bound->acceptor);
    ASSERT_TRUE(accepted && accepted->has_value());
    EXPECT_TRUE(close_on_exec(bound->acceptor.native_handle()));
    EXPECT_TRUE(close_on_exec(connected->native_handle()));
    EXPECT_TRUE(close_on_exec((*accepted)->native_handle()));
    // The two ends take different routes: the connecting socket reports who listened, the accepted
    // one who connected. Here both are this process.
    EXPECT_EQ(peer_uid(*connected).value(), ::geteuid());
    EXPECT_EQ(peer_uid(**accepted).value(), ::geteuid());
    EXPECT_EQ(peer_pid(*connected).value(), ::getpid());
    // Nobody else waiting: nothing, not an error.
    auto none = accept_now(bound->acceptor);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // A taken path is refused and left as it is.
    auto again = listen(io.get_executor(), path, 0600);
    ASSERT_FALSE(again);
    // The bind fails before the chmod is reached, so the existing file keeps its bits as well as
    // its identity.
    EXPECT_EQ(again.error().code(), std::make_error_condition(std::errc::address_in_use));
    EXPECT_EQ(file_identity(path), bound->file);
}

TEST(UnixTransport, OnlyOurOwnStaleSocketIsRemoved) {
    TempDir dir("ipc-transport");
    const std::string own = dir / "own.local";
    leave_socket_file(own);
    const std::string regular = dir / "regular.local";
    std::ofstream(regular) << "kept";
    const std::string link = dir / "link.local";
    fs::create_symlink(own, link);
    const std::string directory = dir / "directory.local";
    fs::create_directory(directory);

    struct Case {
        std::string path;
        bool removed;
    };
    // Order matters: the link is tried while its target still exists, and our own socket goes
    // last.
    std::vector<Case> cases = {
        {link, false},  // a link to our own socket: neither it nor its target goes
        {regular, false}, {directory, false}, {dir / "missing.local", false}, {own, true},
    };
    // Giving a file to another user needs privileges, so the foreign-owner case is added only when
    // running as root.
    if (::geteuid() == 0) {
        const std::string foreign = dir / "foreign.local";
        leave_socket_file(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.insert(cases.begin(), {foreign, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // symlink_status looks at the link itself, so a link counts as present whatever its target
        // is.
        const bool existed = fs::symlink_status(c.path).type() != fs::file_type::not_found;
        EXPECT_EQ(remove_stale_socket_file(c.path), c.removed);
        // A file must remain exactly when it was there and was not to be removed: the missing path
        // gives false && true, so it must still be absent afterwards.
        EXPECT_EQ(fs::symlink_status(c.path).type() != fs::file_type::not_found, existed && !c.removed);
    }
    std::ifstream kept(regular);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

TEST(UnixTransport, AListenerRemovesOnlyTheFileItCreated) {
    TempDir dir("ipc-transport");
    asio::io_context io;
    const std::string path = dir / "app.local";
    auto first = listen(io.get_executor(), path, 0600);
    ASSERT_TRUE(first);
    // A later listener replaced the file: the first one's end leaves it.
    ASSERT_TRUE(remove_stale_socket_file(path));
    // The first acceptor is still open, which pins its inode; the new file at the same path
    // therefore cannot be mistaken for the old one.
    auto second = listen(io.get_executor(), path, 0600);
    ASSERT_TRUE(second);

    commons::testing::LogCapture log;
    remove_socket_file(path, first->file);
    EXPECT_EQ(file_identity(path), second->file);
    // No trace line either: the log speaks only of a file that was really removed.
    EXPECT_TRUE(log.lines_of(kLogTarget).empty());

    // With the matching identity the same call removes the file and logs it once.
    remove_socket_file(path, second->file);
    EXPECT_EQ(file_identity(path), std::nullopt);
    EXPECT_EQ(log.lines_of(kLogTarget), std::vector<std::string>{"trace|Removed socket file at: " + path});
}

}  // namespace
}  // namespace zepipc::transport::unix
