// The listener and the sending side against each other, in one process on one thread.
#include "zepipc/ipc/listener.h"

#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include "commons/testing/support.h"
#include "zepipc/connector.h"
#include "zepipc/ipc/client.h"
#include "zepipc/test_support.h"
#include "runtime/testing/support.h"

namespace zepipc::ipc {
namespace {

namespace asio = boost::asio;
using Kind = model::IpcMessage::Kind;
using model::IpcMessage;
using model::IpcReply;
using testing::frame_of;
using runtime::testing::run_ready;
using runtime::testing::run_until_done;

// A listener in a temporary directory, and the app core's end of its event channel.
class Listening {
public:
    explicit Listening(TrustedPeers peers = TrustedPeers::users({::geteuid()}), AcceptOptions options = {}) {
        auto [sender, receiver] = event_channel(io.get_executor());
        auto listener = IpcListener::bind(io.get_executor(), path, std::move(peers));
        if (!listener) throw std::runtime_error(listener.error().message());
        auto [handle, shutdown] = shutdown_signal(io.get_executor(), path);
        asio::co_spawn(
            io, accept_loop(std::move(listener).value(), std::move(sender), std::move(shutdown), std::move(options)),
            [this](std::exception_ptr) { accept_loop_ended = true; });
        this->handle.emplace(std::move(handle));
        events.emplace(std::move(receiver));
    }

    // Lets every task end before the run time goes.
    ~Listening() {
        handle.reset();
        events.reset();
        run_ready(io);
    }

    IpcEvent next_event() {
        auto event = run_until_done(io, events->receive());
        if (!event) throw std::runtime_error("the event channel ended");
        return std::move(*event);
    }

    // A connection written to by hand.
    FramedStream connect_raw() { return framed_new(run_until_done(io, transport::unix::connect(path)).value()); }
    boost::system::error_code write(FramedStream& peer, const Bytes& bytes) {
        return run_until_done(
            io, [](LocalSocket& socket, const Bytes& data) -> asio::awaitable<boost::system::error_code> {
                const auto [ec, n] =
                    co_await asio::async_write(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
                co_return ec;
            }(peer.socket(), bytes));
    }
    FrameResult read(FramedStream& peer) { return run_until_done(io, peer.read_frame()); }

    asio::io_context io;
    commons::testing::TempDir dir{"ipc-listener"};
    std::string path = dir / "zepclient-501.local";
    std::optional<IpcServerHandle> handle;
    std::optional<IpcEventReceiver> events;
    bool accept_loop_ended = false;
};

TrustedPeers self() {
    return TrustedPeers::users({::geteuid()});
}

TEST(Listener, EveryMessageNotifiedArrivesUnchanged) {
    Listening app;
    for (const auto& message : testing::every_message()) {
        SCOPED_TRACE(log_text(message));
        ASSERT_TRUE(run_until_done(app.io, notify(app.path, message, self())));
        EXPECT_EQ(app.next_event().event_type, message);
    }
}

TEST(Listener, EveryRequestOfTheConnectorGetsItsTypedReply) {
    Listening service;
    const model::ServiceConfig config{*commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
                                      "print.example",
                                      "acme",
                                      model::OperationMode::Channel,
                                      commons::Uuid::new_v4(),
                                      true,
                                      nlohmann::json{{"lang", "de-DE"}},
                                      "http://127.0.0.1:7311/oidc/authorize",
                                      "http://127.0.0.1:7311/oidc/callback",
                                      true};
    const model::AccountInfo account{12, "Acme", 2, {"acme.example"}};
    const model::Token token{"at", "it", "rt", 3600};
    const model::UserInfo user{1, 12, 3, "john", token};
    const std::vector<model::PrinterInfo> printers{{7, "Office", "ipp://127.0.0.1:7311/ipp/7", true, {}, false, "A4"}};
    const Bytes logs{'l', 'o', 'g', 0xff, 0x00};
    const Bytes unit = model::encode_reply(IpcReply<model::Unit>::success({})).value();
    const std::map<Kind, Bytes> replies{
        {Kind::GetServiceConfig, model::encode_reply(IpcReply<model::ServiceConfig>::success(config)).value()},
        {Kind::GetAccount, model::encode_reply(IpcReply<model::AccountInfo>::success(account)).value()},
        {Kind::Authenticate, model::encode_reply(IpcReply<model::UserInfo>::success(user)).value()},
        {Kind::RefreshToken, model::encode_reply(IpcReply<model::Token>::success(token)).value()},
        {Kind::SyncPrinters, model::encode_reply(IpcReply<std::vector<model::PrinterInfo>>::success(printers)).value()},
        {Kind::GetLogs, model::encode_reply(IpcReply<Bytes>::success(logs)).value()},
        {Kind::SyncSession, unit},
        {Kind::DeleteSession, unit},
        {Kind::SyncDriver, unit},
        {Kind::DeletePrinters, unit},
    };
    // The service's side: every request answered at once, and kept for the checks below.
    std::vector<IpcMessage> requests;
    asio::co_spawn(
        service.io,
        [](IpcEventReceiver events, const std::map<Kind, Bytes>& answers,
           std::vector<IpcMessage>& seen) -> asio::awaitable<void> {
            while (auto event = co_await events.receive()) {
                seen.push_back(event->event_type);
                EXPECT_TRUE(event->reply_sender.try_send(answers.at(event->event_type.kind())));
            }
        }(std::move(*service.events), replies, requests),
        asio::detached);

    auto& io = service.io;
    const auto& path = service.path;
    const model::GetAccountRequest get_account{"print.example", "acme"};
    const model::AuthRequest auth{"print.example", "acme", model::CredentialsType::Password, "john", "s3cret"};
    const model::RefreshTokenRequest refresh{"print.example", "acme", "rt", "john"};
    const model::SessionInfo session{"jdoe", "john", 3, 501, 2, "print.example", "acme", Bytes(64, 0xab)};
    const model::SyncPrintersRequest sync_printers{501, true, std::nullopt, "A4", false};
    EXPECT_EQ(run_until_done(io, connector::get_service_config(path, self())).value(), config);
    EXPECT_EQ(run_until_done(io, connector::get_account(path, get_account, self())).value(), account);
    EXPECT_EQ(run_until_done(io, connector::authenticate(path, auth, self())).value(), user);
    EXPECT_EQ(run_until_done(io, connector::refresh_token(path, refresh, self())).value(), token);
    EXPECT_EQ(run_until_done(io, connector::sync_printers(path, sync_printers, self())).value(), printers);
    EXPECT_EQ(run_until_done(io, connector::get_logs(path, self())).value(), logs);
    EXPECT_TRUE(run_until_done(io, connector::sync_session(path, session, self())));
    EXPECT_TRUE(run_until_done(io, connector::delete_session(path, {501}, self())));
    EXPECT_TRUE(run_until_done(io, connector::sync_driver(path, {model::DriverType::Pdf}, self())));
    EXPECT_TRUE(run_until_done(io, connector::delete_printers(path, self())));

    EXPECT_EQ(requests, (std::vector<IpcMessage>{
                            IpcMessage(Kind::GetServiceConfig),
                            IpcMessage::get_account(get_account),
                            IpcMessage::authenticate(auth),
                            IpcMessage::refresh_token(refresh),
                            IpcMessage::sync_printers(sync_printers),
                            IpcMessage(Kind::GetLogs),
                            IpcMessage::sync_session(session),
                            IpcMessage::delete_session({501}),
                            IpcMessage::sync_driver({model::DriverType::Pdf}),
                            IpcMessage(Kind::DeletePrinters),
                        }));
}

TEST(Listener, TheSendingSideWritesNothingToAListenerOfAnotherUser) {
    Listening app;
    const auto stranger = TrustedPeers::users({::geteuid() + 1});
    auto request =
        run_until_done(app.io, connector::authenticate(app.path, {"gw", "acme", {}, "john", "s3cret"}, stranger));
    ASSERT_FALSE(request);
    ASSERT_EQ(request.error().kind(), IpcErrorKind::Io);
    EXPECT_EQ(request.error().io_error()->kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(request.error().message(),
              fmt::format("IPC socket is not trusted: {} belongs to user id {}", app.path, ::geteuid()));
    auto notified = run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), stranger));
    ASSERT_FALSE(notified);
    EXPECT_EQ(notified.error(), request.error());

    // Neither reached the app core: the first event it sees is the next trusted one.
    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::Logout), self())));
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Logout));
}

TEST(Listener, TheSendingSideRefusesALinkOrAFileThatIsNoSocket) {
    Listening app;
    // A link planted at the path, pointing at a trusted listener's socket, receives nothing.
    const std::string link = app.dir / "zepclient-planted.local";
    std::filesystem::create_symlink(app.path, link);
    const std::string plain = app.dir / "zepclient-file.local";
    std::ofstream(plain) << "not a socket";
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {link, fmt::format("IPC socket is not trusted: {} is a link", link)},
        {plain, fmt::format("IPC socket is not trusted: {} is not a socket", plain)},
    };
    for (const auto& c : refused) {
        auto notified = run_until_done(app.io, notify(c.path, IpcMessage(Kind::Kill), self()));
        ASSERT_FALSE(notified) << c.path;
        EXPECT_EQ(notified.error().io_error()->kind(), IoErrorKind::PermissionDenied);
        EXPECT_EQ(notified.error().message(), c.error);
        auto request =
            run_until_done(app.io, connector::authenticate(c.path, {"gw", "acme", {}, "john", "s3cret"}, self()));
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), notified.error());
    }
    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::Logout), self())));
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Logout));
}

TEST(Listener, ASocketFileOfATrustedUserStillNeedsATrustedListener) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
    Listening app;
    constexpr std::uint32_t kOther = 0xfffffff0;
    ASSERT_EQ(::chown(app.path.c_str(), kOther, static_cast<gid_t>(-1)), 0);
    auto notified = run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), TrustedPeers::users({kOther})));
    ASSERT_FALSE(notified);
    EXPECT_EQ(notified.error().message(), fmt::format("IPC peer is not trusted: user id {}", ::geteuid()));
}

TEST(Listener, ConnectionsFromOtherUsersAreClosedUnread) {
    commons::testing::LogCapture log;
    Listening app(TrustedPeers::users({0xfffffff0}));
    auto peer = app.connect_raw();
    // The listener may have closed the connection before the frame goes: a broken pipe then.
    (void)app.write(peer, frame_of(model::encode_message(IpcMessage(Kind::Kill)).value()));
    const auto end = app.read(peer);
    EXPECT_TRUE(!end || !end->has_value());  // closed by the listener, nothing answered
    EXPECT_EQ(log.lines_of(kLogTarget),
              std::vector<std::string>{
                  fmt::format("warn|Refused IPC connection: IPC peer is not trusted: user id {}", ::geteuid())});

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
    frames.insert(frames.end(), login.begin(), login.end());
    EXPECT_FALSE(app.write(peer, frames));

    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Login));
    EXPECT_EQ(log.lines_of(kLogTarget), std::vector<std::string>{"warn|Deserialization error: " +
                                                                 model::decode_message(garbage).error().message()});
    peer.socket().shutdown(LocalSocket::shutdown_send);
    EXPECT_EQ(app.read(peer).value(), std::nullopt);  // no reply to either
}

TEST(Listener, AnOversizeFrameEndsOnlyItsConnection) {
    Listening app;
    auto peer = app.connect_raw();
    EXPECT_FALSE(app.write(peer, testing::hex("05 f5 e1 01")));
    EXPECT_EQ(app.read(peer).value(), std::nullopt);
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
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Login));  // dropped unanswered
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
    const Kind kinds[] = {Kind::ServerOnline, Kind::ServerOffline, Kind::PrintFinished, Kind::ServerError};
    std::map<Kind, int> sent;
    for (int i = 0; i < kCount; ++i) {
        const Kind kind = kinds[i % 4];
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
    std::vector<IoError> failures{error(EMFILE), error(EMFILE), error(EMFILE), error(ECONNABORTED)};
    AcceptOptions options;
    options.retry_pause = std::chrono::milliseconds(1);
    options.accept =
        [&failures](transport::unix::LocalAcceptor& acceptor) -> commons::Result<std::optional<LocalSocket>, IoError> {
        if (failures.empty()) return transport::unix::accept_now(acceptor);
        IoError next = failures.front();
        failures.erase(failures.begin());
        return commons::Err{std::move(next)};
    };
    Listening app(self(), std::move(options));

    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), self())));
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Kill));
    EXPECT_FALSE(app.accept_loop_ended);
    EXPECT_TRUE(std::filesystem::exists(app.path));
    const std::string warning = "warn|Accepting an IPC connection failed, trying again: ";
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
    run_ready(app.io);
    EXPECT_TRUE(app.accept_loop_ended);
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
        run_ready(app.io);
        EXPECT_TRUE(app.accept_loop_ended);
        EXPECT_FALSE(std::filesystem::exists(app.path));
        auto late = run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), self()));
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().io_error()->code(), std::make_error_condition(std::errc::no_such_file_or_directory));
    }
}

TEST(Listener, ARequestWithoutAnswerEndsWhenItsCallerCancels) {
    Listening service;
    asio::cancellation_signal cancel;
    auto reply = asio::co_spawn(service.io, connector::get_service_config(service.path, self()),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    auto unanswered = service.next_event();  // the service holds the request and never answers
    cancel.emit(asio::cancellation_type::terminal);
    while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        ASSERT_NE(service.io.run_one(), 0u);
    auto result = reply.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().io_error()->code(), std::make_error_condition(std::errc::operation_canceled));
}

}  // namespace
}  // namespace zepipc::ipc
