// The service's server and raw peers against each other, in one process on one thread.

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "zepipc/ipc/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace zepipc::ipc {
namespace {

namespace asio = boost::asio;
using model::IpcMessage;
using runtime::testing::run_ready;
using runtime::testing::run_until_done;
using Kind = IpcMessage::Kind;

Bytes encoded(const IpcMessage& message) {
    return model::encode_message(message).value();
}

// A running server with the test as its peers. Unless a test runs `io` itself, server and peers
// advance only inside run_until_done() and run_ready(), so `peers` and `ended` can be read between
// calls without a lock.
class Serving {
public:
    // The handler answers each request with its variant name; GetLogs waits until `release` gets a value.
    explicit Serving(ServerLimits limits = {}) {
        auto listener = ServerListener::bind(io.get_executor(), path);
        if (!listener) throw std::runtime_error(listener.error().message());
        auto [handle, shutdown] = shutdown_signal(io.get_executor(), path);
        auto [tx, rx] = runtime::channel<std::monostate>(1);
        release = std::move(tx);
        // The server copies the handler for every connection, and the shared pointer makes all the
        // copies wait on the same receiver.
        auto gate = std::make_shared<runtime::ChannelReceiver<std::monostate>>(std::move(rx));
        RequestHandler handler = [this, gate](Peer peer, IpcMessage message) -> asio::awaitable<std::optional<Bytes>> {
            // Recorded when the handler is called, so the order is that of handling, not of
            // sending.
            peers.push_back(peer);
            // The result is ignored: a value lets one waiting request go on, and so does the end
            // of the channel when `release` is dropped.
            if (message.kind() == Kind::GetLogs) (void)co_await gate->receive();
            const auto name = message.name();
            co_return Bytes(name.begin(), name.end());
        };
        asio::co_spawn(io, serve(std::move(listener).value(), std::move(handler), std::move(shutdown), limits),
                       [this](std::exception_ptr) { ended = true; });
        this->handle.emplace(std::move(handle));
    }
    ~Serving() {
        // The handle stops the accepting, and dropping `release` frees a request still held in the
        // handler. Peers are declared after their Serving and so close first, which lets the
        // connection tasks finish in this last run.
        handle.reset();
        release.reset();
        run_ready(io);
    }

    // Success only means that the kernel took the connection. The server may still refuse it,
    // which shows as "<end>" at the first reply.
    FramedStream connect() { return framed_new(run_until_done(io, transport::unix::connect(path)).value()); }
    void send(FramedStream& peer, const Bytes& payload) { (void)run_until_done(io, peer.write_frame(payload)); }
    void write_raw(FramedStream& peer, const Bytes& bytes) {
        (void)run_until_done(io, [](LocalSocket& socket, const Bytes& data) -> asio::awaitable<void> {
            (void)co_await asio::async_write(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
        }(peer.socket(), bytes));
    }
    // The next reply's text; "<end>" when the server closed the connection.
    std::string reply(FramedStream& peer) {
        auto frame = run_until_done(io, peer.read_frame());
        // A failed read and a clean end give the same text, since a connection closed with unread
        // bytes may show up as either.
        if (!frame || !frame->has_value()) return "<end>";
        return std::string((*frame)->begin(), (*frame)->end());
    }

    // Declared first and so destroyed last, after the handle and the channel ends that were made
    // on its executor.
    asio::io_context io;
    commons::testing::TempDir dir{"ipc-server"};
    std::string path = dir / "service.local";
    std::optional<IpcServerHandle> handle;
    std::optional<runtime::ChannelSender<std::monostate>> release;
    std::vector<Peer> peers;
    bool ended = false;
};

TEST(ServerTest, TheSocketReplacesAnyFileTakesEveryUserAndGoesWithTheServer) {
    commons::testing::TempDir dir{"ipc-server"};
    const std::string path = dir / "service.local";
    // An ordinary file in the way would make a plain bind fail with "address in use"; the server
    // has to remove it first.
    std::ofstream(path) << "planted";
    asio::io_context io;
    {
        auto listener = ServerListener::bind(io.get_executor(), path);
        ASSERT_TRUE(listener) << listener.error().message();
        struct stat status {};
        // lstat() looks at the entry itself and would not follow a link to some other socket.
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask drops the file type and keeps the permission bits. The match is exact because
        // the mode must not depend on the umask: with 022, a plain bind would leave 0755.
        EXPECT_EQ(status.st_mode & 07777, 0666u);
    }
    // The listener went out of scope with the block above and took its file along.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removing the old file fails here too, but that is ignored; the error comes from binding in a
    // directory that does not exist.
    EXPECT_FALSE(ServerListener::bind(io.get_executor(), (dir / "missing" / "service.local").string()));
}

TEST(ServerTest, ConnectionsAreServedSideBySideEachInOrder) {
    Serving server;
    auto slow = server.connect();
    auto quick = server.connect();
    server.send(slow, encoded(IpcMessage(Kind::GetLogs)));  // held by the handler
    // Stays unread in the socket for now: the connection's task reads the next frame only after
    // the handler has returned and the reply is written.
    server.send(slow, encoded(IpcMessage(Kind::GetServices)));
    // Brings the first request into the handler, where it waits at the gate, before the other
    // connection asks anything.
    run_ready(server.io);
    server.send(quick, encoded(IpcMessage(Kind::GetServiceConfig)));
    EXPECT_EQ(server.reply(quick), "GetServiceConfig");
    (void)server.release->try_send(std::monostate{});
    EXPECT_EQ(server.reply(slow), "GetLogs");
    EXPECT_EQ(server.reply(slow), "GetServices");  // after the first reply, not beside it
    // The handler ran for GetLogs, GetServiceConfig and GetServices, in that order. The first
    // entry belongs to the held request and carries this process's own user id.
    ASSERT_EQ(server.peers.size(), 3u);
    EXPECT_EQ(server.peers[0], Peer{static_cast<std::uint32_t>(::geteuid())});
}

TEST(ServerTest, AnUndecodableFrameIsSkippedAndATooLongOneEndsTheConnection) {
    Serving server(ServerLimits{.max_request_length = 64});
    auto peer = server.connect();
    // One undecodable frame is below the default of three that closes a connection, so the request
    // behind it is still answered.
    server.send(peer, {0xa3, 'F', 'o', 'o'});  // no such variant
    server.send(peer, encoded(IpcMessage(Kind::GetServices)));
    EXPECT_EQ(server.reply(peer), "GetServices");
    server.write_raw(peer, {0x00, 0x00, 0x00, 65});  // one byte above the bound: refused before its bytes come
    EXPECT_EQ(server.reply(peer), "<end>");
    auto next = server.connect();  // the server goes on
    server.send(next, encoded(IpcMessage(Kind::GetServices)));
    EXPECT_EQ(server.reply(next), "GetServices");
}

TEST(ServerTest, UndecodableFramesCloseTheirConnectionAndTheirWarningsAreBoundedPerUser) {
    // Time stands still until the test moves it, so the warning window ends exactly where the test
    // says.
    auto clock = std::make_shared<runtime::ManualClock>();
    commons::testing::LogCapture log;
    Serving server(
        ServerLimits{.undecodable_warnings_per_user = 2, .warning_window = std::chrono::minutes(1), .clock = clock});
    const Bytes garbage{0xa3, 'F', 'o', 'o'};
    // Cuts each record at its first colon, so the decoder's wording does not matter. The record of
    // left-out frames has no colon; find() then gives npos and the line stays whole.
    const auto warnings = [&] {
        std::vector<std::string> out;
        for (const auto& line : log.lines_of(kLogTarget))
            if (line.starts_with("warn|")) out.push_back(line.substr(0, line.find(':')));
        return out;
    };
    const std::string uid = std::to_string(::geteuid());

    auto peer = server.connect();
    server.send(peer, garbage);
    server.send(peer, garbage);
    // A valid request does not set the connection's count of undecodable frames back: the next
    // garbage is still the third and closes it.
    server.send(peer, encoded(IpcMessage(Kind::GetServices)));
    EXPECT_EQ(server.reply(peer), "GetServices") << "frames between are skipped";
    server.send(peer, garbage);
    EXPECT_EQ(server.reply(peer), "<end>") << "the third undecodable frame ends the connection";
    EXPECT_EQ(warnings(), (std::vector<std::string>{"warn|Deserialization error", "warn|Deserialization error"}))
        << "the user's warnings of this window are spent: the third is counted, not written";

    // The new connection counts from zero, so two bad frames leave it open. The warnings are
    // counted per user id, so both are left out, which makes three with the one before.
    auto next = server.connect();
    for (int i = 0; i < 2; ++i)
        server.send(next, garbage);
    // A send is done once its bytes are written. The server must also have read both frames before
    // the records are counted and the clock moves.
    run_ready(server.io);
    EXPECT_EQ(warnings().size(), 2u);
    clock->advance(std::chrono::minutes(1));
    // The task that reports the count has to run before the next bad frame: a new window begins
    // only when the old one is over and its count is back at zero.
    run_ready(server.io);
    EXPECT_EQ(log.lines_of(kLogTarget).back(),
              "warn|3 more undecodable IPC frames from user id " + uid + " were not logged");
    server.send(next, garbage);
    EXPECT_EQ(server.reply(next), "<end>");
    // Two warnings of the first window, the record of the three left out, and one of the new
    // window. The last frame was also the third bad one on its connection, hence the "<end>"
    // above.
    EXPECT_EQ(warnings().size(), 4u) << "a new window: written again";
    EXPECT_EQ(warnings().back(), "warn|Deserialization error");
}

TEST(ServerTest, ConnectionsOfOneUserAreBounded) {
    Serving server(ServerLimits{.connections_per_user = 2});
    auto first = server.connect();
    auto second = server.connect();
    // The connect itself succeeds; the server sees two open connections of this user id when it
    // accepts the third, and closes it.
    auto third = server.connect();
    server.send(third, encoded(IpcMessage(Kind::GetServices)));
    EXPECT_EQ(server.reply(third), "<end>");  // closed unread
    server.send(first, encoded(IpcMessage(Kind::GetServices)));
    EXPECT_EQ(server.reply(first), "GetServices");
    first.socket().close();
    // Lets the server read the end of the first connection and count it out. With the second still
    // open the count is then one, so the fourth fits under the bound of two.
    run_ready(server.io);
    auto fourth = server.connect();  // the first one's place is free again
    server.send(fourth, encoded(IpcMessage(Kind::GetServices)));
    EXPECT_EQ(server.reply(fourth), "GetServices");
}

// One request on a connection of its own, over a blocking socket, as the apps' connector asks; whether the reply
// came.
bool ask_once(const std::string& path, const Bytes& frame) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A send that is cut short counts as no answer. MSG_NOSIGNAL turns a connection closed by the
    // server into an error, where SIGPIPE would end the whole test process.
    bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    std::uint8_t header[kFrameHeaderLength];
    // Waits for the complete header; a server that closes without a reply makes recv() return
    // less, and so false. The reply's body is not read, so the peer is back with a new connection
    // as early as possible.
    answered = answered && ::recv(fd, header, sizeof header, MSG_WAITALL) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    return answered;
}

TEST(ServerTest, PeersThatConnectAgainAtOnceAreNotRefusedForTheirEndedConnections) {
    // Each peer has one connection open at a time, so the bound is never reached while ended connections are
    // counted out before new ones are taken.
    constexpr int kPeers = 4;
    constexpr int kRequests = 500;
    // Four peers with one connection each stay far below the bound of 16. It is reached only if
    // ended connections pile up uncounted while new ones are accepted.
    Serving server(ServerLimits{.connections_per_user = 4 * kPeers});
    // The peers use blocking sockets on threads of their own, so the server needs a thread that
    // keeps running it.
    std::thread serving([&server] { server.io.run(); });
    const Bytes payload = encoded(IpcMessage(Kind::GetServiceConfig));
    const auto header = frame_header(payload.size()).value();
    // Built once, header first and then the payload, and only read by the peer threads.
    Bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Atomic because all the peer threads add to it.
    std::atomic<int> answered{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.emplace_back([&] {
            for (int n = 0; n < kRequests; ++n)
                if (ask_once(server.path, frame)) ++answered;
        });
    for (auto& peer : peers)
        peer.join();
    // Posted, not called here: the server's objects are in use on the serving thread, so the
    // handle is dropped there. With the loop and the connections ended, run() is out of work and
    // returns, and the join can finish.
    asio::post(server.io, [&server] { server.handle.reset(); });
    serving.join();
    // 4 times 500, so 2000 replies: a single refused connection would leave the sum short.
    EXPECT_EQ(answered, kPeers * kRequests);
}

TEST(ServerTest, ATransientAcceptFailureIsTriedAgainAndAnyOtherEndsTheLoop) {
    int failures = 3;
    // Replaces the default pause of 100 ms, so the three retries cost little time.
    ServerLimits limits{.retry_pause = std::chrono::milliseconds(1)};
    // Holds `failures` by reference, so the copies of the limits that the server makes all count
    // down the same number.
    limits.accept = [&failures](transport::unix::LocalAcceptor& acceptor) -> commons::Result<std::optional<LocalSocket>, IoError> {
        if (failures > 0) {
            --failures;
            return commons::Err{IoError::from_code(std::error_code(EMFILE, std::generic_category()))};
        }
        return transport::unix::accept_now(acceptor);
    };
    {
        Serving server(limits);
        auto peer = server.connect();
        server.send(peer, encoded(IpcMessage(Kind::GetServices)));
        EXPECT_EQ(server.reply(peer), "GetServices");
        // The three failures were used up and the fourth accept took the connection, while the
        // loop kept running.
        EXPECT_EQ(failures, 0);
        EXPECT_FALSE(server.ended);
    }
    ServerLimits broken;
    broken.accept = [](transport::unix::LocalAcceptor&) -> commons::Result<std::optional<LocalSocket>, IoError> {
        return commons::Err{IoError::from_code(std::error_code(EBADF, std::generic_category()))};
    };
    Serving server(broken);
    // No peer is needed: the loop calls its accept function at once, and the first EBADF ends it
    // without a retry.
    run_ready(server.io);
    EXPECT_TRUE(server.ended);
    // serve() owns the listener, so the socket file is removed when the loop ends, even though the
    // handle is still held.
    EXPECT_FALSE(std::filesystem::exists(server.path));
}

}  // namespace
}  // namespace zepipc::ipc
