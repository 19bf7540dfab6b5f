// The request handler against recorded services: the dispatch, the peer rules, each branch's codes and
// replies. The socket, the real actors and the REST API are tried by tests/serviceipc/.

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "morvik/serviceutil/ipc/handler.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace asio = boost::asio;
namespace model = zepipc::model;
namespace fs = std::filesystem;
using model::IpcMessage;
using Kind = IpcMessage::Kind;

const Bytes kSuccessNil = {0x81, 0xa7, 'S', 'u', 'c', 'c', 'e', 's', 's', 0xc0};
const Bytes kFailure400 = {0x81, 0xa7, 'F', 'a', 'i', 'l', 'u', 'r', 'e', 0xcd, 0x01, 0x90};

constexpr std::uint32_t kUser = 501;
constexpr std::uint32_t kStranger = 502;

class FakeServices final : public HandlerServices {
public:
    HandlerSettings config;
    bool online = true;
    std::optional<std::uint32_t> console;
    std::map<std::uint32_t, model::SessionInfo> sessions;
    std::vector<std::uint32_t> deleted;
    commons::Result<zepapi::UserInfo, zepapi::ConnectorError> login_answer = zepapi::UserInfo{};
    commons::Result<zepapi::AccountInfo, zepapi::ConnectorError> account_answer = zepapi::AccountInfo{};
    std::optional<zepapi::Connector> last_connector;
    std::optional<zepapi::Credentials> last_credentials;
    int rest_calls = 0;
    commons::Result<std::vector<domain::Service>, ChannelError> services_answer = commons::Err{ChannelError{"down"}};
    commons::Result<void, std::string> registration;
    std::vector<std::optional<std::string>> registered_with;
    oidc::LookupOutcome provider = oidc::NotFound{};
    std::vector<std::string> provider_domains;
    commons::Result<oauth2::Token, oidc::OidcError> refresh_answer = oauth2::Token{};

    HandlerSettings settings() override { return config; }
    asio::awaitable<bool> is_online() override { co_return online; }
    asio::awaitable<std::optional<std::uint32_t>> console_uid() override { co_return console; }
    asio::awaitable<void> update_session(model::SessionInfo session) override {
        sessions[session.session_id] = std::move(session);
        co_return;
    }
    asio::awaitable<void> delete_session(std::uint32_t id) override {
        deleted.push_back(id);
        sessions.erase(id);
        co_return;
    }
    asio::awaitable<std::optional<model::SessionInfo>> find_session(std::uint32_t id) override {
        if (auto it = sessions.find(id); it != sessions.end()) co_return it->second;
        co_return std::nullopt;
    }
    asio::awaitable<commons::Result<zepapi::UserInfo, zepapi::ConnectorError>> rest_login(
        zepapi::Connector connector, zepapi::Credentials credentials) override {
        ++rest_calls;
        last_connector = std::move(connector);
        last_credentials = std::move(credentials);
        co_return login_answer;
    }
    asio::awaitable<commons::Result<zepapi::AccountInfo, zepapi::ConnectorError>> rest_account(
        zepapi::Connector connector, std::string) override {
        ++rest_calls;
        last_connector = std::move(connector);
        co_return account_answer;
    }
    asio::awaitable<commons::Result<std::optional<domain::Account>, ChannelError>> account_by_domain(
        std::string) override {
        co_return commons::Err{ChannelError{"Channel is offline"}};
    }
    asio::awaitable<commons::Result<ChannelAuthResult, ChannelError>> authenticate(domain::Account,
                                                                                  domain::LoginCredentials) override {
        co_return commons::Err{ChannelError{"Channel is offline"}};
    }
    asio::awaitable<commons::Result<std::vector<domain::Service>, ChannelError>> client_services(
        commons::Uuid) override {
        co_return services_answer;
    }
    asio::awaitable<commons::Result<void, std::string>> register_client(std::optional<std::string> token) override {
        registered_with.push_back(std::move(token));
        co_return registration;
    }
    asio::awaitable<oidc::LookupOutcome> find_provider_config(std::string, std::string,
                                                              std::string user_domain) override {
        provider_domains.push_back(std::move(user_domain));
        co_return provider;
    }
    asio::awaitable<commons::Result<oauth2::Token, oidc::OidcError>> refresh_token(oauth2::ProviderConfig,
                                                                                  std::string) override {
        co_return refresh_answer;
    }
    asio::awaitable<model::IpcReply<std::vector<model::PrinterInfo>>> sync_printers(
        model::SyncPrintersRequest request) override {
        printer_calls.push_back("sync_printers " + std::to_string(request.session_id));
        co_return model::IpcReply<std::vector<model::PrinterInfo>>::success({});
    }
    model::IpcReply<model::Unit> sync_driver(const model::SyncDriverRequest&) override {
        printer_calls.push_back("sync_driver");
        return model::IpcReply<model::Unit>::failure(500);
    }
    asio::awaitable<model::IpcReply<model::Unit>> delete_printers() override {
        printer_calls.push_back("delete_printers");
        co_return model::IpcReply<model::Unit>::success({});
    }
    std::vector<std::string> printer_calls;
};

class HandlerTest : public ::testing::Test {
protected:
    HandlerTest() : services_(std::make_shared<FakeServices>()), handler_(services_) {
        services_->config.primary_address = "print.acme.example";
        services_->config.data_location = dir_.path();
        services_->config.api_mode = true;
    }

    FakeServices& services() { return *services_; }

    Bytes ask(IpcMessage message, std::uint32_t uid = 0) {
        return runtime::testing::run_until_done(io_, handler_.handle(Peer{uid}, std::move(message)));
    }

    template <class T>
    model::IpcReply<T> ask_for(IpcMessage message, std::uint32_t uid = 0) {
        auto reply = model::decode_reply<T>(ask(std::move(message), uid));
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().message());
        return reply ? std::move(reply).value() : model::IpcReply<T>::failure(0);
    }

    // The Failure code, or 0 for any Success.
    std::uint16_t code_of(IpcMessage message, std::uint32_t uid = 0) {
        const Bytes reply = ask(std::move(message), uid);
        const Bytes success_key(kSuccessNil.begin(), kSuccessNil.end() - 1);
        if (reply.size() > success_key.size() && std::equal(success_key.begin(), success_key.end(), reply.begin()))
            return 0;
        auto failure = model::decode_reply<model::Unit>(reply);
        EXPECT_TRUE(failure && !failure->is_success());
        return failure ? failure->failure_code() : 0;
    }

    void write(const fs::path& relative, std::string_view text) {
        fs::create_directories((dir_.path() / relative).parent_path());
        std::ofstream(dir_.path() / relative, std::ios::binary) << text;
    }

    commons::testing::TempDir dir_;
    asio::io_context io_;
    std::shared_ptr<FakeServices> services_;
    IpcRequestHandler handler_;
};

model::SessionInfo session_of(std::uint32_t id) {
    return model::SessionInfo{"jdoe", "jdoe@acme.example", 7, id, 1, "print.acme.example", "acme.example", {}};
}

model::AuthRequest auth_request(std::string gateway = "print.acme.example") {
    return {std::move(gateway), "acme.example", model::CredentialsType::Password, "jdoe", "secret"};
}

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
        EXPECT_EQ(ask(message), kFailure400) << message.name();
        EXPECT_EQ(ask(message, kStranger), kFailure400) << message.name();
    }
}

TEST_F(HandlerTest, PrinterRequestsReachThePrinterSynchronisationOnlyForTheirPeersWithItsReplyAsItCame) {
    services().console = kUser;
    struct Case {
        IpcMessage message;
        std::uint32_t uid;
        std::uint16_t code;  // 0: Success
        const char* call;    // what reached the printer synchronisation, "" for nothing
    };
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
        services().printer_calls.clear();
        EXPECT_EQ(code_of(c.message, c.uid), c.code);
        EXPECT_EQ(services().printer_calls,
                  std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST_F(HandlerTest, DeleteSessionAnswersSuccessNilForItsOwnUserAndRootOnly) {
    services().sessions[kUser] = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::delete_session({kUser}), kStranger), 403);
    EXPECT_TRUE(services().deleted.empty());
    EXPECT_EQ(ask(IpcMessage::delete_session({kUser}), kUser), kSuccessNil);
    EXPECT_EQ(ask(IpcMessage::delete_session({77}), 0), kSuccessNil);  // never stored: Success all the same
    EXPECT_THAT(services().deleted, ::testing::ElementsAre(kUser, 77u));
}

TEST_F(HandlerTest, SyncSessionStoresOnlySessionsSignedWithTheConfiguredKey) {
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    services().config.session_key = key->verifying_key();
    auto signed_session = session_of(kUser);
    ASSERT_TRUE(model::sign_session(signed_session, *key));

    auto altered = signed_session;
    altered.user_name = "boss@acme.example";
    auto no_provider = signed_session;
    no_provider.provider_id.reset();
    auto short_signature = signed_session;
    short_signature.signature.pop_back();
    auto long_signature = signed_session;
    long_signature.signature.push_back(0);
    for (const auto& refused : {altered, no_provider, short_signature, long_signature}) {
        EXPECT_EQ(code_of(IpcMessage::sync_session(refused), kUser), 403);
    }
    EXPECT_TRUE(services().sessions.empty());

    // Another user's session, however well signed, is not this peer's to register.
    EXPECT_EQ(code_of(IpcMessage::sync_session(signed_session), kStranger), 403);
    EXPECT_TRUE(services().sessions.empty());

    EXPECT_EQ(ask(IpcMessage::sync_session(signed_session), kUser), kSuccessNil);
    EXPECT_EQ(ask(IpcMessage::sync_session(signed_session), 0), kSuccessNil);
    ASSERT_EQ(services().sessions.size(), 1u);
    EXPECT_EQ(services().sessions.at(kUser), signed_session);
}

TEST_F(HandlerTest, WithoutAVerifyingKeySessionsAreRefusedExceptInInjectorMode) {
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    auto session = session_of(kUser);
    ASSERT_TRUE(model::sign_session(session, *key));
    EXPECT_EQ(code_of(IpcMessage::sync_session(session), kUser), 403);

    services().config.injector = true;
    auto unsigned_session = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::sync_session(unsigned_session), kUser), 0);
    EXPECT_EQ(services().sessions.count(kUser), 1u);
}

TEST_F(HandlerTest, GetLogsIsForRootAndTheConsoleUserAndAnswersTheFileBytes) {
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs)).value()), Bytes{});  // no log file yet
    write("logs/vortad.log", "a\nb");
    EXPECT_EQ(code_of(IpcMessage(Kind::GetLogs), kUser), 403);
    services().console = kUser;
    EXPECT_EQ(code_of(IpcMessage(Kind::GetLogs), kStranger), 403);
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs), kUser).value()), (Bytes{'a', '\n', 'b'}));
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs), 0).value()), (Bytes{'a', '\n', 'b'}));
}

TEST_F(HandlerTest, GetServiceConfigDescribesTheService) {
    auto& c = services().config;
    c.client_uuid = *commons::Uuid::parse("10111213-1415-1617-1819-1a1b1c1d1e1f");
    c.install_id = *commons::Uuid::parse("20111213-1415-1617-1819-1a1b1c1d1e1f");
    c.account_domain = "acme.example";
    c.web_port = 8123;
    services().online = false;
    write("client_config.json", "[1, 2]");
    write("uuid/inside", "a directory is no registration");

    const auto config = ask_for<model::ServiceConfig>(IpcMessage(Kind::GetServiceConfig), kStranger).value();
    EXPECT_EQ(config, (model::ServiceConfig{c.client_uuid, "print.acme.example", "acme.example",
                                            model::OperationMode::Api, c.install_id, false, nlohmann::json{1, 2},
                                            "http://127.0.0.1:8123/oidc/authorize",
                                            "http://127.0.0.1:8123/oidc/callback", false}));

    fs::remove_all(dir_.path() / "uuid");
    write("uuid", c.client_uuid.to_string());
    write("client_config.json", "{\"a\": ");
    c.api_mode = false;
    const auto again = ask_for<model::ServiceConfig>(IpcMessage(Kind::GetServiceConfig)).value();
    EXPECT_EQ(again.client_config, std::nullopt);
    EXPECT_EQ(again.operation_mode, model::OperationMode::Channel);
    EXPECT_TRUE(again.registered);
}

TEST_F(HandlerTest, AReplyThatCannotBeEncodedIsAnsweredFailure400NeverAnEmptyFrame) {
    // Valid JSON, nested deeper than a MessagePack reply may be.
    write("client_config.json", std::string(1100, '[') + std::string(1100, ']'));
    EXPECT_EQ(ask(IpcMessage(Kind::GetServiceConfig)), kFailure400);
}

TEST_F(HandlerTest, GetServicesListsTheServerAnswerOrNothing) {
    EXPECT_TRUE((ask_for<std::vector<model::ServiceRecord>>(IpcMessage(Kind::GetServices)).value().empty()));
    domain::Service service;
    service.name = "Output";
    service.service_type = static_cast<domain::ServiceType>(3);
    service.node_id = domain::NodeId(9);
    service.id = domain::ServiceId(4);
    services().services_answer = std::vector<domain::Service>{service};
    EXPECT_EQ((ask_for<std::vector<model::ServiceRecord>>(IpcMessage(Kind::GetServices)).value()),
              (std::vector<model::ServiceRecord>{{"Output", 3, 9, 4}}));
}

TEST_F(HandlerTest, AuthenticateByApiMapsTheRestAnswers) {
    using E = zepapi::ConnectorError;
    write("uuid", "registered");
    const std::pair<E, std::uint16_t> cases[] = {
        {E::auth_error(), 401}, {E::not_allowed(), 404}, {E::not_found(), 502}, {E::client_error("refused"), 502}};
    for (const auto& [error, code] : cases) {
        services().login_answer = commons::Err{error};
        EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request()), kStranger), code) << error.debug_text();
    }
    ASSERT_TRUE(services().last_connector);
    EXPECT_EQ(services().last_connector->base_url, "https://print.acme.example:7300/api/v1");
    EXPECT_EQ(services().last_connector->account_domain, "acme.example");

    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "J. Doe", "", zepapi::TokenInfo{"at", 300, "rt"}};
    const auto user = ask_for<model::UserInfo>(IpcMessage::authenticate(auth_request()), kUser).value();
    EXPECT_EQ(user, (model::UserInfo{12, 0, 3, "jdoe", model::Token{"at", std::nullopt, "rt", 300}}));
    EXPECT_TRUE(services().registered_with.empty());  // registered already
}

TEST_F(HandlerTest, AnIdTokenSignInPresentsTheTokenWhereverTheAppPutIt) {
    write("uuid", "registered");
    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", std::nullopt};
    using Type = model::CredentialsType;
    const struct {
        std::string user_id, password;
        zepapi::Credentials expected;
    } cases[] = {
        {"", "id-token-1", zepapi::Credentials::IDToken{"id-token-1"}},  // the app's token sign-in
        {"id-token-2", "", zepapi::Credentials::IDToken{"id-token-2"}},
        {"jdoe", "secret", zepapi::Credentials::UsernamePassword{"jdoe", "secret"}},
    };
    for (const auto& c : cases) {
        auto request = auth_request();
        request.credentials_type = c.expected.index() == 2 ? Type::Password : Type::IdToken;
        request.user_id = c.user_id;
        request.password = c.password;
        EXPECT_EQ(code_of(IpcMessage::authenticate(std::move(request))), 0);
        EXPECT_EQ(services().last_credentials, c.expected) << c.user_id << "/" << c.password;
    }
}

TEST_F(HandlerTest, AuthenticateSendsNothingToAnotherGatewayOrWhileOfflineAndRegistered) {
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request("evil.example"))), 403);
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request("print.acme.example/x"))), 403);
    write("uuid", "registered");
    services().online = false;
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 502);
    EXPECT_EQ(services().rest_calls, 0);
}

TEST_F(HandlerTest, AFirstSignInRegistersTheServiceBeforeTheReply) {
    services().online = false;  // an unregistered service signs in by API even offline
    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", zepapi::TokenInfo{"at", 300, "rt"}};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 0);
    EXPECT_THAT(services().registered_with, ::testing::ElementsAre(std::optional<std::string>("at")));

    services().registration = commons::Err{std::string("server said no")};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 500);

    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", std::nullopt};  // no token: no registration
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 0);
    EXPECT_EQ(services().registered_with.size(), 2u);
}

TEST_F(HandlerTest, AuthenticateOfARegisteredChannelServiceGoesByTheChannel) {
    services().config.api_mode = false;
    write("uuid", "registered");
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request("anywhere.example"))), 500);
    EXPECT_EQ(services().rest_calls, 0);
}

TEST_F(HandlerTest, RefreshTokenMapsTheProviderAnswers) {
    const model::RefreshTokenRequest request{"print.acme.example", "acme.example", "old-refresh", "jdoe@sub.example"};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 403);  // no provider, online
    services().online = false;
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 502);  // no provider, offline
    EXPECT_THAT(services().provider_domains, ::testing::ElementsAre("sub.example", "sub.example"));
    services().provider = oidc::AccountLookupError::api_error("down");
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 502);

    services().provider = oauth2::ProviderConfig{"https://idp.example/.well-known/openid-configuration", "vorta",
                                                 std::nullopt, std::nullopt};
    services().refresh_answer =
        commons::Err{oidc::OidcError::oauth2(oauth2::Error::provider({"invalid_grant", std::nullopt, "expired"}))};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 403);
    services().refresh_answer = commons::Err{oidc::OidcError::oauth2(oauth2::Error::http("connection refused"))};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 502);

    oauth2::Token token;
    token.access_token = "new-access";
    token.id_token = "new-id";
    token.expires_in = 600;
    services().refresh_answer = token;
    EXPECT_EQ(ask_for<model::Token>(IpcMessage::refresh_token(request)).value(),
              (model::Token{"new-access", "new-id", "old-refresh", 600}));
}

TEST_F(HandlerTest, RefreshTokenIsForRootOrTheUserOfThePeersOwnSession) {
    services().provider = oauth2::ProviderConfig{"https://idp.example/x", "vorta", std::nullopt, std::nullopt};
    const model::RefreshTokenRequest request{"print.acme.example", "acme.example", "rt", "jdoe@acme.example"};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request), kUser), 403);  // no session of the peer
    services().sessions[kStranger] = session_of(kStranger);
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request), kUser), 403);  // another user's session
    services().sessions[kUser] = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request), kUser), 0);
    auto other = request;
    other.user_name = "boss@acme.example";
    EXPECT_EQ(code_of(IpcMessage::refresh_token(other), kUser), 403);
    EXPECT_EQ(services().provider_domains.size(), 1u);
}

TEST_F(HandlerTest, GetAccountByApiMapsTypesAndErrors) {
    const model::GetAccountRequest request{"print.acme.example", "acme.example"};
    const std::pair<std::uint32_t, std::int32_t> types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {256, 256}, {7, 2}};
    for (const auto& [server, reported] : types) {
        services().account_answer = zepapi::AccountInfo{5, "Acme", server, {"acme.example"}};
        EXPECT_EQ(ask_for<model::AccountInfo>(IpcMessage::get_account(request)).value(),
                  (model::AccountInfo{5, "Acme", reported, {"acme.example"}}));
    }
    services().account_answer = commons::Err{zepapi::ConnectorError::not_allowed()};
    EXPECT_EQ(code_of(IpcMessage::get_account(request)), 404);
    services().account_answer = commons::Err{zepapi::ConnectorError::io_error("refused")};
    EXPECT_EQ(code_of(IpcMessage::get_account(request)), 502);

    const int calls = services().rest_calls;
    EXPECT_EQ(code_of(IpcMessage::get_account({"evil.example", "acme.example"})), 403);
    EXPECT_EQ(services().rest_calls, calls);

    services().config.api_mode = false;  // by the channel, which is down
    EXPECT_EQ(code_of(IpcMessage::get_account(request)), 502);
}

}  // namespace
}  // namespace morvik::serviceutil::ipc
