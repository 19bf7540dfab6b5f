// The connector's typed requests against the listener, and the checks of the sending side, in one process
// on one thread.
#include "zepipc/ipc/listener.h"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "zepipc/connector.h"
#include "zepipc/ipc/client.h"
#include "zepipc/ipc/listener_test_support.h"
#include "runtime/testing/support.h"

namespace zepipc::ipc {
namespace {

namespace asio = boost::asio;
using Kind = model::IpcMessage::Kind;
using model::IpcMessage;
using model::IpcReply;
using runtime::testing::run_until_done;
using testing::Listening;
using testing::self;

// Runs the requests one at a time: run_until_done returns a request's result before the next one
// starts, so the recorded list has a fixed order. Each typed result is compared with the value its
// canned reply was encoded from, and at the end the service's decoded requests are compared with
// what was sent, which covers both directions of the encoding.
TEST(Listener, EveryRequestOfTheConnectorGetsItsTypedReply) {
    Listening service;
    // The fields are given by position, so a change in the order of the struct's members must be
    // followed here. The random UUID does no harm, since the reply is encoded from this same
    // object that it is later compared with.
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
    // 0xff never occurs in valid UTF-8 and 0x00 ends a C string, so a path that treated the logs
    // as text would alter or shorten these five bytes.
    const Bytes logs{'l', 'o', 'g', 0xff, 0x00};
    // One encoded success without content serves all four kinds that return nothing but the
    // outcome.
    const Bytes unit = model::encode_reply(IpcReply<model::Unit>::success({})).value();
    // Replies are encoded up front because a ReplySender carries finished payload bytes:
    // connection_loop writes them as a frame without looking at their type. A reply filed under
    // the wrong kind would therefore only show when the connector decodes it.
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
    // Has to come before the first request, which would otherwise wait for a reply that nobody
    // sends.
    service.answer_each(replies, requests);

    auto& io = service.io;
    const auto& path = service.path;
    const model::GetAccountRequest get_account{"print.example", "acme"};
    const model::AuthRequest auth{"print.example", "acme", model::CredentialsType::Password, "john", "s3cret"};
    const model::RefreshTokenRequest refresh{"print.example", "acme", "rt", "john"};
    const model::SessionInfo session{"jdoe", "john", 3, 501, 2, "print.example", "acme", Bytes(64, 0xab)};
    // The absent optional has to come back absent: the comparison of the recorded requests below
    // includes it.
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

    // Compares the whole vector, so a request that is lost, sent twice or out of order fails here,
    // as does one whose content changed on the way.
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
    // The test's own listener plays the other user: its socket file belongs to the effective user
    // id, and that id plus one is a different id whatever the user. With id 1000 only 1001 is
    // trusted; for root, only 1. No second account is needed.
    const auto stranger = TrustedPeers::users({::geteuid() + 1});
    auto request =
        run_until_done(app.io, connector::authenticate(app.path, {"gw", "acme", {}, "john", "s3cret"}, stranger));
    ASSERT_FALSE(request);
    ASSERT_EQ(request.error().kind(), IpcErrorKind::Io);
    EXPECT_EQ(request.error().io_error()->kind(), IoErrorKind::PermissionDenied);
    // The id named is that of the file's owner, not the one trusted. send() checks the file before
    // it connects, so the refusal comes before there is a connection to write to.
    EXPECT_EQ(request.error().message(),
              fmt::format("IPC socket is not trusted: {} belongs to user id {}", app.path, ::geteuid()));
    auto notified = run_until_done(app.io, notify(app.path, IpcMessage(Kind::Kill), stranger));
    ASSERT_FALSE(notified);
    EXPECT_EQ(notified.error(), request.error());

    // Neither reached the app core: the first event it sees is the next trusted one.
    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::Logout), self())));
    // Logout is a kind that neither refused call used, so a Kill or an authentication request that
    // had slipped through would differ from it.
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Logout));
}

TEST(Listener, TheSendingSideRefusesALinkOrAFileThatIsNoSocket) {
    Listening app;
    // A link planted at the path, pointing at a trusted listener's socket, receives nothing.
    const std::string link = app.dir / "zepclient-planted.local";
    // The link's target would pass every check, being a live socket of the trusted user. Only an
    // examination of the link itself, without following it, can refuse this path.
    std::filesystem::create_symlink(app.path, link);
    const std::string plain = app.dir / "zepclient-file.local";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // loop. It belongs to the current user, which leaves its type as the only reason to refuse it.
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
        // Same path through a request: both ways of sending must fail with an equal error.
        auto request =
            run_until_done(app.io, connector::authenticate(c.path, {"gw", "acme", {}, "john", "s3cret"}, self()));
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), notified.error());
    }
    // After four refused calls, two for each path, the listener still takes a trusted message, and
    // that message is the first to arrive.
    ASSERT_TRUE(run_until_done(app.io, notify(app.path, IpcMessage(Kind::Logout), self())));
    EXPECT_EQ(app.next_event().event_type, IpcMessage(Kind::Logout));
}

TEST(Listener, ARequestWithoutAnswerEndsWhenItsCallerCancels) {
    Listening service;
    asio::cancellation_signal cancel;
    // The request's outcome, kept by a plain completion handler (a future would compile Asio's future
    // machinery for this one result type).
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
        std::optional<commons::Result<model::ServiceConfig, IpcError>> reply;
    };
    // Shared with the completion handler, because a failed ASSERT leaves the test early while the
    // request may still be pending in service.io, which is destroyed after the locals declared
    // here.
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(service.io, connector::get_service_config(service.path, self()),
                   asio::bind_cancellation_slot(cancel.slot(), [outcome](std::exception_ptr e, auto reply) {
                       outcome->done = true;
                       outcome->error = std::move(e);
                       outcome->reply.emplace(std::move(reply));
                   }));
    // Getting the event shows that the request was delivered, so the cancel below strikes after
    // sending. Keeping it in a variable keeps its reply sender alive, and connection_loop stays
    // waiting for an answer.
    auto unanswered = service.next_event();  // the service holds the request and never answers
    // Coroutines started with co_spawn react by default to terminal cancellation only; a milder
    // type would be filtered out. The request finishes in the loop below, as its handlers run.
    cancel.emit(asio::cancellation_type::terminal);
    // run_one returns 0 when the context is stopped or out of work, which fails the test here
    // instead of spinning forever on a flag that nothing will set.
    while (!outcome->done)
        ASSERT_NE(service.io.run_one(), 0u);
    if (outcome->error) std::rethrow_exception(outcome->error);
    auto result = std::move(*outcome->reply);
    ASSERT_FALSE(result);
    // The cancellation comes back as an I/O error inside the result, not as an exception, so a
    // caller handles it like any other failed request.
    EXPECT_EQ(result.error().io_error()->code(), std::make_error_condition(std::errc::operation_canceled));
}

}  // namespace
}  // namespace zepipc::ipc
