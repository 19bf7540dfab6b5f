// The listener and the sending side against each other, in one process on one thread: what arrives, what
// is refused, and how the listener ends. The typed requests of the connector are in
// listener_requests_test.cpp.
#include "zepipc/ipc/listener.h"

#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "zepipc/ipc/client.h"
#include "zepipc/ipc/listener_test_support.h"
#include "zepipc/test_support.h"
#include "runtime/testing/support.h"

namespace zepipc::ipc {
namespace {

using Kind = model::IpcMessage::Kind;
using model::IpcMessage;
using runtime::testing::run_ready;
using runtime::testing::run_until_done;
using testing::frame_of;
using testing::Listening;
using testing::self;

// Sending and receiving alternate: run_until_done() finishes the send before next_event() looks
// for its result. The ASSERT matters for a failed send, since next_event() would then wait for an
// event that never comes.
TEST(Listener, EveryMessageNotifiedArrivesUnchanged) {
    Listening app;
    for (const auto& message : testing::every_message()) {
        SCOPED_TRACE(log_text(message));
        ASSERT_TRUE(run_until_done(app.io, notify(app.path, message, self())));
        EXPECT_EQ(app.next_event().event_type, message);
    }
}

// The trust list names the owner of the socket file, while the process that listens behind it runs
// as another user. The send must fail on the user of that process: under root the expected text
// ends in "user id 0", not in the owner's 4294967280.
TEST(Listener, ASocketFileOfATrustedUserStillNeedsATrustedListener) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
    Listening app;
    constexpr std::uint32_t kOther = 0xfffffff0;
    // A group of -1 leaves the group as it is, so only the owner changes.
    ASSERT_EQ(::chown(app.path.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    auto notified = run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), TrustedPeers::users({kOther})));
    ASSERT_FALSE(notified);
    EXPECT_EQ(notified.error().message(), fmt::format("IPC peer is not trusted: user id {}", ::geteuid()));
}

TEST(Listener, ConnectionsFromOtherUsersAreClosedUnread) {
    commons::testing::LogCapture log;
    // The only trusted user id is one this process does not have, so the test's own connection is
    // the stranger.
    Listening app(TrustedPeers::users({0xfffffff0}));
    auto peer = app.connect_raw();
    // The listener may have closed the connection before the frame goes: a broken pipe then.
    (void)app.write(peer, frame_of(model::encode_message(IpcMessage(Kind::Kill)).value()));
    const auto end = app.read(peer);
    // Both endings count. A socket closed while bytes sent to it are still unread can give its
    // peer a reset, a failed read here, instead of a clean end of stream.
    EXPECT_TRUE(!end || !end->has_value());  // closed by the listener, nothing answered
    EXPECT_EQ(log.lines_of(kLogTarget),
              std::vector<std::string>{
                  fmt::format("warn|Refused IPC connection: IPC peer is not trusted: user id {}", ::geteuid())});

    // The accept loop holds a sender of the event channel, so receive() could wait forever while
    // the loop lives. Dropping the handle and running the ready tasks ends the loop. An event that
    // had been delivered would still come out before the nullopt.
    app.handle.reset();
    run_ready(app.io);
    EXPECT_EQ(run_until_done(app.io, app.events->receive()), std::nullopt);  // nothing was delivered
}

TEST(Listener, AnUndecodableFrameIsLoggedAndTheConnectionGoesOn) {
    commons::testing::LogCapture log;
    Listening app;
    auto peer = app.connect_raw();
    const Bytes garbage{0xc1, 0x17, 0x42};
    Bytes frames = frame_of(garbage);
    const auto login = frame_of(model::encode_message(IpcMessage(Kind::Login)).value());
    // Both frames go out in one write, so the valid one already stands behind the garbage when
    // decoding fails. That Login still arrives shows that the listener kept its place at the frame
    // boundary.
    frames.insert(frames.end(), login.begin(), login.end());
    EXPECT_FALSE(app.write(peer, frames));

    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Login));
    // The expected text comes from decoding the same bytes here, so the test does not depend on
    // the decoder's wording.
    EXPECT_EQ(log.lines_of(kLogTarget), std::vector<std::string>{"warn|Deserialization error: " +
                                                                 model::decode_message(garbage).error().message()});
    // Closing only the sending half tells the listener that no more frames come, while this side
    // can still read. A reply to either frame would be read before the end of the stream.
    peer.socket().shutdown(LocalSocket::shutdown_send);
    EXPECT_EQ(app.read(peer).value(), std::nullopt);  // no reply to either
}

TEST(Listener, AnOversizeFrameEndsOnlyItsConnection) {
    Listening app;
    auto peer = app.connect_raw();
    // Only the four header bytes are sent. Read with the high byte first they announce 100,000,001
    // bytes, and no payload follows, so the connection has to end on the length alone.
    EXPECT_FALSE(app.write(peer, testing::hex("05 f5 e1 01")));
    EXPECT_EQ(app.read(peer).value(), std::nullopt);
    // A second connection must still be accepted and delivered, which shows that the accept loop
    // outlived the refused one.
    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::ServerOnline), self())));
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::ServerOnline));
}

TEST(Listener, AReplyIsWrittenOnlyWhenTheAppCoreSendsOne) {
    Listening app;
    auto peer = app.connect_raw();
    Bytes frames;
    for (auto kind : {Kind::Login, Kind::Logout, Kind::Kill}) {
        const auto frame = frame_of(model::encode_message(IpcMessage(kind)).value());
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    EXPECT_FALSE(app.write(peer, frames));
    // The returned event is a temporary, so its reply sender goes at the end of this statement.
    // That tells the listener to go on without a reply.
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Login));  // dropped unanswered
    // Kept in a variable so that the reply sender lives until it is used below. Since the first
    // frame read back is "ok", nothing was written for Login before it.
    auto logout = app.next_event();
    EXPECT_EQ(logout.event_type, IpcMessage(Kind::Logout));
    EXPECT_TRUE(logout.reply_sender.try_send(Bytes{'o', 'k'}));
    EXPECT_EQ(app.read(peer).value(), Bytes({'o', 'k'}));

    // With the app core gone the rest is dropped unanswered, and the connection still ends cleanly.
    app.events.reset();
    peer.socket().shutdown(LocalSocket::shutdown_send);
    EXPECT_EQ(app.read(peer).value(), std::nullopt);
}

TEST(Listener, NoEventIsLostWhileTheAppCoreIsBusy) {
    Listening app;
    // More than the channel holds: the last connections wait to deliver.
    constexpr int kCount = static_cast<int>(kEventChannelCapacity) + 44;
    // The kinds take turns and are compared as counts per kind, not as a sequence: connections
    // that wait for room are independent of each other, and the test asks for no order among them.
    const Kind kinds[] = {Kind::ServerOnline, Kind::ServerOffline, Kind::PrintFinished, Kind::ServerError};
    std::map<Kind, int> sent;
    for (int i = 0; i < kCount; ++i) {
        const Kind kind = kinds[i % 4];
        // Nothing is received during this loop, so the channel fills up. Each notify() must
        // complete all the same, even when its event has no room yet; otherwise run_until_done()
        // would not return.
        ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(kind), self())));
        ++sent[kind];
    }
    std::map<Kind, int> received;
    for (int i = 0; i < kCount; ++i)
        ++received[app.next_event().event_type.kind()];
    EXPECT_EQ(received, sent);
}

TEST(Listener, AFailedAcceptIsLoggedAndTriedAgain) {
    commons::testing::LogCapture log;
    // The first accepts fail as a process out of descriptors sees it, then one connection is aborted
    // before it is taken; the listening socket itself stays sound.
    const auto error = [](int code) { return IoError::from_code(std::error_code(code, std::system_category())); };
    // Declared before the listener because the accept function below refers to it, and so it must
    // live longer than the loop.
    std::vector<IoError> failures{error(EMFILE), error(EMFILE), error(EMFILE), error(ECONNABORTED)};
    AcceptOptions options;
    // Keeps the pauses between the failed accepts short.
    options.retry_pause = std::chrono::milliseconds(1);
    options.accept =
        [&failures](transport::unix::LocalAcceptor& acceptor) -> commons::Result<std::optional<LocalSocket>, IoError> {
        // Once the prepared failures are used up, the real accept takes the connection that has
        // been waiting all along.
        if (failures.empty()) return transport::unix::accept_now(acceptor);
        IoError next = failures.front();
        failures.erase(failures.begin());
        return commons::Err{std::move(next)};
    };
    Listening app(self(), std::move(options));

    // The kernel completes a connect before the listener accepts it, so the sender can finish
    // while accepts still fail. Kill then arrives after the fourth failure.
    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), self())));
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Kill));
    EXPECT_FALSE(app.accept_loop_ended);
    EXPECT_TRUE(std::filesystem::exists(app.path));
    const std::string warning = "warn|Accepting an IPC connection failed, trying again: ";
    // Four failures give two records: the three EMFILE in a row are written once, and the change
    // to ECONNABORTED brings the second.
    EXPECT_EQ(log.lines_of(kLogTarget),
              (std::vector<std::string>{warning + std::system_category().message(EMFILE),
                                        warning + std::system_category().message(ECONNABORTED)}));
}

TEST(Listener, AnAcceptFailureOfTheSocketItselfEndsTheListener) {
    commons::testing::LogCapture log;
    AcceptOptions options;
    options.accept = [](transport::unix::LocalAcceptor&) -> commons::Result<std::optional<LocalSocket>, IoError> {
        return commons::Err{IoError::from_code(std::error_code(EBADF, std::system_category()))};
    };
    Listening app(self(), std::move(options));
    // No peer connects. The loop tries its accept function as soon as it starts, so running what
    // is ready is enough to reach the failure.
    run_ready(app.io);
    EXPECT_TRUE(app.accept_loop_ended);
    // The socket file goes with the listener on a failure too, not only on a requested shutdown.
    EXPECT_FALSE(std::filesystem::exists(app.path));
    EXPECT_EQ(log.lines_of(kLogTarget),
              std::vector<std::string>{"error|IPC listener stopped: " + std::system_category().message(EBADF)});
}

TEST(Listener, EndsWhenItsHandleGoesOrSignals) {
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "shutdown()" : "handle dropped");
        Listening app;
        ASSERT_TRUE(std::filesystem::exists(app.path));
        if (signal)
            app.handle->shutdown();
        else
            app.handle.reset();
        // Signalling or dropping the handle runs nothing by itself. The loop notices it, ends and
        // removes its file only while the io_context runs.
        run_ready(app.io);
        EXPECT_TRUE(app.accept_loop_ended);
        EXPECT_FALSE(std::filesystem::exists(app.path));
        auto late = run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), self()));
        ASSERT_FALSE(late);
        // The error tells a removed file from a dead one: a socket file left without a listener
        // would refuse the connection instead.
        EXPECT_EQ(late.error().io_error()->code(), std::make_error_condition(std::errc::no_such_file_or_directory));
    }
}

}  // namespace
}  // namespace zepipc::ipc
