// The request handler against recorded services: the dispatch, the peer rules, the sessions and their
// owners (the user database, the sign-in register), the service's
// configuration, logs and services, and the printer synchronisation's requests. Signing in, tokens and
// accounts are in handler_signin_test.cpp; the socket, the real actors and the REST API are tried by
// tests/serviceipc/.

#include "morvik/serviceutil/ipc/handler_test_support.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runtime/testing/support.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Hands requests to the handler under a chosen peer uid and compares the reply's code, decoded
// value or exact bytes with what the rules demand. The recorded services are both input and
// record: a test fills in config, console, accounts or sign_ins, and afterwards reads sessions,
// deleted or printer_calls to see what got through. A request sent without a uid comes from root.
// State carries over between the requests of a test, so later lines rely on earlier ones. The
// queue tests hold printer calls open and run the io_context step by step, to see who waits while
// a change is under way.
TEST_F(HandlerTest, UnservedRequestsAreAnsweredFailure400) {
    const IpcMessage unserved[] = {
        IpcMessage(Kind::Login),
        IpcMessage(Kind::ServerOnline),
        IpcMessage(Kind::PrintFinished),
        IpcMessage::get_documents({kUser}),
        IpcMessage::output_document({kUser, commons::Uuid::nil(), 3, false}),
        IpcMessage::delete_document({kUser, commons::Uuid::nil()}),
        IpcMessage::get_output_ports({kUser}),
        IpcMessage::token_acquired({}),
    };
    for (const auto& message : unserved) {
        // Sent as root and then as a stranger: both get the same bytes. Messages that name kUser's
        // session are not answered 403 to the stranger, because being unserved counts before any
        // ownership.
        EXPECT_EQ(ask(message), kFailure400) << message.name();
        EXPECT_EQ(ask(message, kStranger), kFailure400) << message.name();
    }
}

TEST_F(HandlerTest, PrinterRequestsReachThePrinterSynchronisationOnlyForTheirPeersWithItsReplyAsItCame) {
    // SyncDriver is allowed to root and the console user, so without this line kUser's SyncDriver
    // case would end in 403.
    services().console = kUser;
    struct Case {
        IpcMessage message;
        std::uint32_t uid;
        std::uint16_t code;  // 0: Success
        const char* call;    // what reached the printer synchronisation, "" for nothing
    };
    // SyncDriver's expected 500 is the printer synchronisation's own Failure reply. It must arrive
    // unchanged and not become the 400 given to a branch that ends in an error.
    const Case cases[] = {
        {IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kUser, 0, "sync_printers 501"},
        {IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), 0, 0, "sync_printers 501"},
        {IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kStranger, 403, ""},
        {IpcMessage::sync_driver({}), kUser, 500, "sync_driver"},
        {IpcMessage::sync_driver({}), kStranger, 403, ""},
        {IpcMessage(Kind::DeletePrinters), 0, 0, "delete_printers"},
        {IpcMessage(Kind::DeletePrinters), kStranger, 403, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message.name()) + " from " + std::to_string(c.uid));
        // The record is emptied for each case, so the comparison below sees this request's call
        // alone, and a refused peer must leave it empty.
        services().printer_calls.clear();
        EXPECT_EQ(code_of(c.message, c.uid), c.code);
        EXPECT_EQ(services().printer_calls,
                  std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

// Requests started side by side on the fixture's io_context; each one's code once answered.
struct SideBySide {
    // The io_context and the handler are borrowed, and the started coroutines hold references to
    // the handler and to codes. All of them, this object included, must stay in place until the
    // last request has been answered.
    boost::asio::io_context& io;
    const IpcRequestHandler& handler;
    // A request gets its entry when its reply arrives, so a name missing here means that the
    // request is still waiting or running.
    std::map<std::string, std::uint16_t> codes;

    // Puts a request on the io_context without running it; nothing happens until the io_context is
    // run. Requests therefore reach the handler in the order of the start calls.
    void start(const std::string& name, IpcMessage message, std::uint32_t uid) {
        // Everything is passed as a parameter and nothing captured: parameters are kept in the
        // coroutine's frame, while captures would die with this lambda when start returns, before
        // the coroutine has finished.
        auto asking = [](const IpcRequestHandler& h, IpcMessage m, std::uint32_t u, std::string n,
                         std::map<std::string, std::uint16_t>& out) -> boost::asio::awaitable<void> {
            auto handling = h.handle(Peer{u}, std::move(m));
            const Bytes reply = co_await std::move(handling);
            out[n] = code_in(reply);
        };
        boost::asio::co_spawn(io, asking(handler, std::move(message), uid, name, codes), boost::asio::detached);
    }
};

TEST_F(HandlerTest, QueueChangesTakeTurnsInTheOrderTheyCameOneInLinePerAccountAndReadsGoOnBeside) {
    services().console = kUser;
    // SyncPrinters and DeletePrinters now stay open until the test sends to their entry in held.
    // SyncDriver is a plain call and cannot be held, so it adds no entry.
    services().hold_printer_calls = true;
    SideBySide requests{io_, handler_, {}};
    requests.start("jdoe's sync", IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kUser);
    requests.start("root's removal", IpcMessage(Kind::DeletePrinters), 0);
    requests.start("root's driver", IpcMessage::sync_driver({}), 0);
    requests.start("jdoe's second", IpcMessage(Kind::DeletePrinters), kUser);
    requests.start("eve's read", IpcMessage(Kind::GetServiceConfig), kStranger);
    runtime::testing::run_ready(io_);
    // Both of root's changes are in line behind jdoe's sync, and none of them has reached the
    // printer synchronisation yet.
    EXPECT_EQ(services().printer_calls, (std::vector<std::string>{"sync_printers 501"}));
    // jdoe's second is turned away at once because jdoe's sync is still running. Root may have two
    // waiting, and the read needs no turn, so it is already answered.
    EXPECT_EQ(requests.codes, (std::map<std::string, std::uint16_t>{{"jdoe's second", 503}, {"eve's read", 0}}));

    // Ends jdoe's sync, which passes the turn to root's removal; that one is then held as entry 1.
    ASSERT_TRUE(services().held.at(0).try_send(0));
    runtime::testing::run_ready(io_);
    EXPECT_EQ(requests.codes.at("jdoe's sync"), 0);
    // jdoe's first is done: another of jdoe's may get in line, behind root's.
    requests.start("jdoe's third", IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kUser);
    // Run before root's removal is released, so that jdoe's third joins the line while root's
    // driver is still waiting ahead of it.
    runtime::testing::run_ready(io_);
    // Ending the removal lets the driver request run straight through and jdoe's third start, so
    // the next held entry, 2, belongs to jdoe's third.
    ASSERT_TRUE(services().held.at(1).try_send(0));
    runtime::testing::run_ready(io_);
    ASSERT_TRUE(services().held.at(2).try_send(0));
    runtime::testing::run_ready(io_);
    // Each held call's "done" comes before the next call begins, so no two overlapped. The removal
    // jdoe asked for second left no trace: delete_printers stands here once, for root.
    EXPECT_EQ(services().printer_calls,
              (std::vector<std::string>{"sync_printers 501", "done sync_printers 501", "delete_printers",
                                        "done delete_printers", "sync_driver", "sync_printers 501",
                                        "done sync_printers 501"}));
    EXPECT_EQ(requests.codes, (std::map<std::string, std::uint16_t>{{"jdoe's sync", 0},
                                                                    {"root's removal", 0},
                                                                    {"root's driver", 500},
                                                                    {"jdoe's second", 503},
                                                                    {"jdoe's third", 0},
                                                                    {"eve's read", 0}}));
}

TEST_F(HandlerTest, AQueueChangeWithoutATurnInTimeIsRefusedAndNeverRuns) {
    services().hold_printer_calls = true;
    // The line belongs to a handler and not to the services, so both requests have to go through
    // this one to compete for the same turn. The wait of one millisecond keeps the test short.
    const IpcRequestHandler impatient(services_, std::chrono::milliseconds(1));
    SideBySide requests{io_, impatient, {}};
    requests.start("first", IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kUser);
    runtime::testing::run_ready(io_);
    // The removal comes from root, who is exempt from the limit of one change per account. The 503
    // can therefore come from nothing but the wait running out while "first" holds the turn.
    const Bytes refused =
        runtime::testing::run_until_done(io_, impatient.handle(Peer{0}, IpcMessage(Kind::DeletePrinters)));
    EXPECT_EQ(code_in(refused), 503);
    // Releasing the first change frees the turn. A refused request that had stayed in line would
    // run now and add "delete_printers" to the calls below.
    ASSERT_TRUE(services().held.at(0).try_send(0));
    runtime::testing::run_ready(io_);
    EXPECT_EQ(requests.codes.at("first"), 0);
    EXPECT_EQ(services().printer_calls, (std::vector<std::string>{"sync_printers 501", "done sync_printers 501"}));
}

TEST_F(HandlerTest, DeleteSessionAnswersSuccessNilForItsOwnUserAndRootOnly) {
    services().sessions[kUser] = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::delete_session({kUser}), kStranger), 403);
    EXPECT_TRUE(services().deleted.empty());
    // Compares the whole encoded reply, so a Success carrying anything but nil would fail too.
    EXPECT_EQ(ask(IpcMessage::delete_session({kUser}), kUser), kSuccessNil);
    EXPECT_EQ(ask(IpcMessage::delete_session({77}), 0), kSuccessNil);  // never stored: Success all the same
    // The stranger's attempt is missing from the list, so the refusal came before the session
    // cache was touched.
    EXPECT_THAT(services().deleted, ::testing::ElementsAre(kUser, 77u));
}

TEST_F(HandlerTest, SyncSessionStoresOnlySessionsSignedWithTheConfiguredKey) {
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    services().config.session_key = key->verifying_key();
    // Records the sign-in that the ownership rule asks for, so that a correctly signed session
    // from kUser passes and the signature is what is being tested.
    services().sign_ins[kUser] = {7, "jdoe@acme.example"};
    auto signed_session = session_of(kUser);
    ASSERT_TRUE(model::sign_session(signed_session, *key));

    // Four ways to spoil a good signature: another user name, a provider id taken away, and a
    // signature one byte too short or one byte too long.
    auto altered = signed_session;
    altered.user_name = "boss@acme.example";
    auto no_provider = signed_session;
    no_provider.provider_id.reset();
    auto short_signature = signed_session;
    short_signature.signature.pop_back();
    auto long_signature = signed_session;
    long_signature.signature.push_back(0);
    // Root, which may register any session, too: the signature is checked for every peer.
    for (const auto& refused : {altered, no_provider, short_signature, long_signature}) {
        EXPECT_EQ(code_of(IpcMessage::sync_session(refused), kUser), 403);
        // For kUser the altered name would also fail the sign-in rule. Root is exempt from that
        // rule, so this 403 is the one that shows the signature being checked.
        EXPECT_EQ(code_of(IpcMessage::sync_session(refused), 0), 403);
    }
    EXPECT_TRUE(services().sessions.empty());

    // Another user's session, however well signed, is not this peer's to register.
    EXPECT_EQ(code_of(IpcMessage::sync_session(signed_session), kStranger), 403);
    EXPECT_TRUE(services().sessions.empty());

    EXPECT_EQ(ask(IpcMessage::sync_session(signed_session), kUser), kSuccessNil);
    // Registering the same session again is no error: it takes the place of the first, and one
    // entry is left.
    EXPECT_EQ(ask(IpcMessage::sync_session(signed_session), 0), kSuccessNil);
    ASSERT_EQ(services().sessions.size(), 1u);
    // The session is stored just as it was sent, signature included.
    EXPECT_EQ(services().sessions.at(kUser), signed_session);
}

TEST_F(HandlerTest, APeerOtherThanRootRegistersOnlyItsOwnAccountsSessionOfItsOwnSignIn) {
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    services().config.session_key = key->verifying_key();
    // A login name with a letter outside ASCII, so that comparing without regard to case has to
    // know more than the letters A to Z.
    services().accounts[503] = "jürgen";
    // kStranger has no entry, so a session from that peer that names a provider must be refused,
    // whatever name it carries.
    services().sign_ins = {{kUser, {7, "jdoe@acme.example"}}, {503, {7, "jurgen@acme.example"}}};
    constexpr std::uint32_t kUnknown = 504;  // no entry in the user database
    const std::optional<std::string> domain = "corp.example";
    struct Case {
        const char* name;
        std::uint32_t peer;
        std::string session_user;
        std::string user_name;
        std::optional<std::int32_t> provider;
        std::uint32_t session_id;
        std::optional<std::string> domain;
        bool accepted;
    };
    // A refused case spoils one thing where it can, so that a single rule is responsible for the
    // 403. The last two show that root is bound neither to the account nor to a recorded sign-in.
    const Case cases[] = {
        {"the recorded identity", kUser, "jdoe", "jdoe@acme.example", 7, kUser, domain, true},
        {"the login name in another case", kUser, "JDoe", "jdoe@acme.example", 7, kUser, domain, true},
        {"the login name in full Unicode lower case", 503, "JÜRGEN", "jurgen@acme.example", 7, 503, domain, true},
        {"another account's login name (the take-over)", kUser, "root", "jdoe@acme.example", 7, kUser, domain, false},
        {"another user's login name", kUser, "eve", "jdoe@acme.example", 7, kUser, domain, false},
        {"another session id", kUser, "jdoe", "jdoe@acme.example", 7, kStranger, domain, false},
        {"another session id, the peer's own name", kStranger, "eve", "eve", std::nullopt, kUser, domain, false},
        {"a uid the user database does not know", kUnknown, "ghost", "ghost", std::nullopt, kUnknown, domain, false},
        {"no sign-in recorded (the eviction)", kStranger, "eve", "jdoe@acme.example", 7, kStranger, domain, false},
        {"another cloud user than recorded", kUser, "jdoe", "boss@acme.example", 7, kUser, domain, false},
        {"another provider than recorded", kUser, "jdoe", "jdoe@acme.example", 8, kUser, domain, false},
        {"the cloud name in another case", kUser, "jdoe", "JDOE@acme.example", 7, kUser, domain, false},
        {"derived: the login name", kStranger, "eve", "eve", std::nullopt, kStranger, domain, true},
        {"derived: with the machine's domain", kStranger, "eve", "eve@corp.example", std::nullopt, kStranger, domain,
         true},
        {"derived: with another domain", kStranger, "eve", "eve@other.example", std::nullopt, kStranger, domain, false},
        {"derived: a domain the machine does not have", kStranger, "eve", "eve@corp.example", std::nullopt, kStranger,
         std::nullopt, false},
        {"derived: without a domain", kStranger, "eve", "eve", std::nullopt, kStranger, std::nullopt, true},
        {"derived: another name", kStranger, "eve", "jdoe", std::nullopt, kStranger, domain, false},
        {"derived: in another case", kStranger, "eve", "EVE", std::nullopt, kStranger, domain, false},
        {"the derived name with a provider needs a sign-in", kStranger, "eve", "eve", 7, kStranger, domain, false},
        {"root: another account's session", 0, "jdoe", "boss@acme.example", 3, kUser, domain, true},
        {"root: its own, of any cloud user", 0, "root", "anyone", 3, 0, domain, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an accepted case before has stored; otherwise the count below could find
        // that session again.
        services().sessions.clear();
        services().domain = c.domain;
        model::SessionInfo session{c.session_user,       c.user_name,    c.provider, c.session_id, 1,
                                   "print.acme.example", "acme.example", {}};
        // Signed anew for each case with the configured key, so a refusal here is never due to the
        // signature.
        ASSERT_TRUE(model::sign_session(session, *key));
        // Captures the log of this case alone, since it is created anew in each round.
        commons::testing::LogCapture log;
        EXPECT_EQ(code_of(IpcMessage::sync_session(session), c.peer), c.accepted ? 0 : 403);
        // Looks under the id the session claims, not the peer's uid, so a session stored for
        // somebody else would be noticed.
        EXPECT_EQ(services().sessions.count(c.session_id), c.accepted ? 1u : 0u);
        const auto lines = log.lines_of(kLogTarget);
        if (c.accepted) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        } else {
            // One line, naming the peer; nothing of what the session says.
            EXPECT_EQ(lines,
                      (std::vector<std::string>{fmt::format(
                          "warn|Session refused from uid {}: not that account's own session and sign-in", c.peer)}));
        }
    }
}

TEST_F(HandlerTest, ASignInIsRecordedForThePeerAndALogoutForgetsIt) {
    services().config.injector = true;  // the signature is another test's
    write("uuid", "registered");
    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", zepapi::TokenInfo{"at", 300, "rt"}};
    // The session names provider 3, so it needs a recorded sign-in even though its cloud name
    // equals the login name. 3 and "jdoe" are what the login answer gives.
    const model::SessionInfo mine{"jdoe", "jdoe", 3, kUser, 1, "print.acme.example", "acme.example", {}};
    const model::SessionInfo taken{"eve", "jdoe", 3, kStranger, 1, "print.acme.example", "acme.example", {}};
    EXPECT_EQ(code_of(IpcMessage::sync_session(mine), kUser), 403) << "not signed in yet";

    // A refused sign-in records nothing; root's sign-in neither.
    services().login_answer = commons::Err{zepapi::ConnectorError::auth_error()};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request()), kUser), 401);
    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", zepapi::TokenInfo{"at", 300, "rt"}};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 0);
    EXPECT_TRUE(services().sign_ins.empty());

    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request()), kUser), 0);
    // The identity comes from the server's answer, provider 3 and "jdoe", and is stored under the
    // uid of the peer that asked.
    EXPECT_EQ(services().sign_ins, (SignIns{{kUser, {3, "jdoe"}}}));
    EXPECT_EQ(code_of(IpcMessage::sync_session(mine), kUser), 0);
    // Another account may not borrow jdoe's sign-in, nor refresh jdoe's tokens.
    EXPECT_EQ(code_of(IpcMessage::sync_session(taken), kStranger), 403);
    services().provider = oauth2::ProviderConfig{"https://idp.example/x", "vorta", std::nullopt, std::nullopt};
    const model::RefreshTokenRequest refresh{"print.acme.example", "acme.example", "rt", "jdoe"};
    // The stranger has no session of its own, since the one above was refused. kUser passes
    // because the session just stored carries the same user name as the request.
    EXPECT_EQ(code_of(IpcMessage::refresh_token(refresh), kStranger), 403);
    EXPECT_EQ(code_of(IpcMessage::refresh_token(refresh), kUser), 0);

    // Signed in as someone else since: the older identity's session is refused.
    services().login_answer = zepapi::UserInfo{13, 3, "boss", "", "", zepapi::TokenInfo{"at", 300, "rt"}};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request()), kUser), 0);
    // A uid has one entry, and a new sign-in replaces it. The older session is refused from now
    // on, although it was accepted before.
    EXPECT_EQ(services().sign_ins, (SignIns{{kUser, {3, "boss"}}}));
    EXPECT_EQ(code_of(IpcMessage::sync_session(mine), kUser), 403);

    // A logout of another user's session is refused and forgets nothing; the user's own or root's forgets.
    EXPECT_EQ(code_of(IpcMessage::delete_session({kUser}), kStranger), 403);
    EXPECT_EQ(services().sign_ins.size(), 1u);
    EXPECT_EQ(code_of(IpcMessage::delete_session({kUser}), kUser), 0);
    EXPECT_TRUE(services().sign_ins.empty());
    // Put in directly, without a sign-in. Root's logout must forget the uid that the session id
    // names, not root's own.
    services().sign_ins[kStranger] = {3, "eve"};
    EXPECT_EQ(code_of(IpcMessage::delete_session({kStranger}), 0), 0);
    EXPECT_TRUE(services().sign_ins.empty());
}

TEST_F(HandlerTest, WithoutAVerifyingKeySessionsAreRefusedExceptInInjectorMode) {
    // With the sign-in on record the ownership rule is met, so the missing key is the reason for
    // the 403 below.
    services().sign_ins[kUser] = {7, "jdoe@acme.example"};
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    auto session = session_of(kUser);
    ASSERT_TRUE(model::sign_session(session, *key));
    // The session is properly signed, but with no key configured the signature cannot be checked,
    // and that counts as a refusal.
    EXPECT_EQ(code_of(IpcMessage::sync_session(session), kUser), 403);

    services().config.injector = true;
    // Injector mode leaves out the signature check alone; the session must still fit the recorded
    // sign-in, which is why the one from above is needed here too.
    auto unsigned_session = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::sync_session(unsigned_session), kUser), 0);
    EXPECT_EQ(services().sessions.count(kUser), 1u);
}

TEST_F(HandlerTest, GetLogsIsForRootAndTheConsoleUserAndAnswersTheFileBytes) {
    // A missing log file is answered as Success with no bytes, not as a failure.
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs)).value()), Bytes{});  // no log file yet
    write("logs/vortad.log", "a\nb");
    // Nobody is at the console yet, so even a known local user is refused; the same request passes
    // once console is set.
    EXPECT_EQ(code_of(IpcMessage(Kind::GetLogs), kUser), 403);
    services().console = kUser;
    EXPECT_EQ(code_of(IpcMessage(Kind::GetLogs), kStranger), 403);
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs), kUser).value()), (Bytes{'a', '\n', 'b'}));
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs), 0).value()), (Bytes{'a', '\n', 'b'}));
}

TEST_F(HandlerTest, GetServiceConfigDescribesTheService) {
    // A reference, so the changes further down reach the handler as well: it reads the settings
    // afresh for each request.
    auto& c = services().config;
    // The two ids differ in their first byte, so a reply that mixes up client and install id is
    // caught.
    c.client_uuid = *commons::Uuid::parse("10111213-1415-1617-1819-1a1b1c1d1e1f");
    c.install_id = *commons::Uuid::parse("20111213-1415-1617-1819-1a1b1c1d1e1f");
    c.account_domain = "acme.example";
    c.web_port = 8123;
    services().online = false;
    write("client_config.json", "[1, 2]");
    // Creates "uuid" as a directory. The service must still count as unregistered, because a
    // regular file is required.
    write("uuid/inside", "a directory is no registration");

    // Asked by a stranger, since this request is open to any peer. The configured port 8123 must
    // show up in both local sign-in addresses.
    const auto config = ask_for<model::ServiceConfig>(IpcMessage(Kind::GetServiceConfig), kStranger).value();
    EXPECT_EQ(config, (model::ServiceConfig{c.client_uuid, "print.acme.example", "acme.example",
                                            model::OperationMode::Api, c.install_id, false, nlohmann::json{1, 2},
                                            "http://127.0.0.1:8123/oidc/authorize",
                                            "http://127.0.0.1:8123/oidc/callback", false}));

    // The directory has to go first, as a file of the same name could not be written while it
    // exists.
    fs::remove_all(dir_.path() / "uuid");
    write("uuid", c.client_uuid.to_string());
    // JSON that breaks off in the middle: the reply leaves client_config out and still answers
    // everything else.
    write("client_config.json", "{\"a\": ");
    c.api_mode = false;
    const auto again = ask_for<model::ServiceConfig>(IpcMessage(Kind::GetServiceConfig)).value();
    EXPECT_EQ(again.client_config, std::nullopt);
    EXPECT_EQ(again.operation_mode, model::OperationMode::Channel);
    EXPECT_TRUE(again.registered);
}

// The branch has its answer here, and turning it into bytes is what fails. success() hands that on
// as an error, which is answered like the error of any other branch.
TEST_F(HandlerTest, AReplyThatCannotBeEncodedIsAnsweredFailure400NeverAnEmptyFrame) {
    // Valid JSON, nested deeper than a MessagePack reply may be.
    write("client_config.json", std::string(1100, '[') + std::string(1100, ']'));
    EXPECT_EQ(ask(IpcMessage(Kind::GetServiceConfig)), kFailure400);
}

TEST_F(HandlerTest, GetServicesListsTheServerAnswerOrNothing) {
    // With no list from the server the reply is still a Success, holding an empty list.
    EXPECT_TRUE((ask_for<std::vector<model::ServiceRecord>>(IpcMessage(Kind::GetServices)).value().empty()));
    domain::Service service;
    service.name = "Output";
    // The type, node and service numbers 3, 9 and 4 all differ, so a record with two of them
    // swapped would not match.
    service.service_type = static_cast<domain::ServiceType>(3);
    service.node_id = domain::NodeId(9);
    service.id = domain::ServiceId(4);
    services().services_answer = std::vector<domain::Service>{service};
    EXPECT_EQ((ask_for<std::vector<model::ServiceRecord>>(IpcMessage(Kind::GetServices)).value()),
              (std::vector<model::ServiceRecord>{{"Output", 3, 9, 4}}));
}

}  // namespace
}  // namespace morvik::serviceutil::ipc
