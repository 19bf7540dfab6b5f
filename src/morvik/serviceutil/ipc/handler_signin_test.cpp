// The request handler's sign-in branches against recorded services: Authenticate by the REST API or the
// channel, RefreshToken and GetAccount, each with its peer rules and its codes.

#include "morvik/serviceutil/ipc/handler_test_support.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvik::serviceutil::ipc {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Sends sign-in, token refresh and account requests through the handler and checks the reply code,
// or the decoded value, against what the recorded services were told to answer. A test first sets
// those answers (login_answer, provider, refresh_answer, account_answer), then asks, then reads
// what the services noted down, such as rest_calls or registered_with. Code 0 stands for a Success
// reply. Settings and counters carry over from one request to the next within a test, so the order
// of the lines is part of what is checked.
TEST_F(HandlerTest, AuthenticateByApiMapsTheRestAnswers) {
    using E = zepapi::ConnectorError;
    // A regular file "uuid" makes the service count as registered, so the successful sign-in at
    // the end must not register it again.
    write("uuid", "registered");
    // not_found gives 502 like any other client error, while not_allowed gives 404; the two are
    // easily swapped.
    const std::pair<E, std::uint16_t> cases[] = {
        {E::auth_error(), 401}, {E::not_allowed(), 404}, {E::not_found(), 502}, {E::client_error("refused"), 502}};
    for (const auto& [error, code] : cases) {
        services().login_answer = commons::Err{error};
        EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request()), kStranger), code) << error.debug_text();
    }
    // The connector noted last comes from a refused sign-in, which shows that the base URL and
    // account domain were already in place before the server answered.
    ASSERT_TRUE(services().last_connector);
    EXPECT_EQ(services().last_connector->base_url, "https://print.acme.example:7300/api/v1");
    EXPECT_EQ(services().last_connector->account_domain, "acme.example");

    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "J. Doe", "", zepapi::TokenInfo{"at", 300, "rt"}};
    // The provider id 3 lands in the third field with a 0 before it, "J. Doe" is not passed on,
    // and the id token stays absent because the REST answer has none.
    const auto user = ask_for<model::UserInfo>(IpcMessage::authenticate(auth_request()), kUser).value();
    EXPECT_EQ(user, (model::UserInfo{12, 0, 3, "jdoe", model::Token{"at", std::nullopt, "rt", 300}}));
    EXPECT_TRUE(services().registered_with.empty());  // registered already
}

TEST_F(HandlerTest, AnIdTokenSignInPresentsTheTokenWhereverTheAppPutIt) {
    write("uuid", "registered");
    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", std::nullopt};
    using Type = model::CredentialsType;
    // The app may send the id token in either field: with user_id empty it is taken from password,
    // with password empty from user_id. With type Password both fields are used as they are.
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
        // The type sent follows from the expected credentials: variant alternative 2 is sent as
        // Password, the others as IdToken. Reordering the alternatives of zepapi::Credentials
        // would change what this test sends.
        request.credentials_type = c.expected.index() == 2 ? Type::Password : Type::IdToken;
        request.user_id = c.user_id;
        request.password = c.password;
        EXPECT_EQ(code_of(IpcMessage::authenticate(std::move(request))), 0);
        EXPECT_EQ(services().last_credentials, c.expected) << c.user_id << "/" << c.password;
    }
}

TEST_F(HandlerTest, AuthenticateSendsNothingToAnotherGatewayOrWhileOfflineAndRegistered) {
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request("evil.example"))), 403);
    // The host is the configured one, but the path behind it means the address is no longer a bare
    // host, so it is refused like a foreign one.
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request("print.acme.example/x"))), 403);
    // Registration matters here: an unregistered service would try the API even while offline, as
    // the next test shows.
    write("uuid", "registered");
    services().online = false;
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 502);
    // Counts over all three requests, so neither the refusals nor the offline answer reached the
    // REST API.
    EXPECT_EQ(services().rest_calls, 0);
}

TEST_F(HandlerTest, AFirstSignInRegistersTheServiceBeforeTheReply) {
    services().online = false;  // an unregistered service signs in by API even offline
    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", zepapi::TokenInfo{"at", 300, "rt"}};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 0);
    EXPECT_THAT(services().registered_with, ::testing::ElementsAre(std::optional<std::string>("at")));

    // The login itself still succeeds; the failed registration alone turns the reply into 500.
    // Nothing in this test writes "uuid", so the service still counts as unregistered.
    services().registration = commons::Err{std::string("server said no")};
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 500);

    services().login_answer = zepapi::UserInfo{12, 3, "jdoe", "", "", std::nullopt};  // no token: no registration
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request())), 0);
    // Two entries: the accepted registration and the refused one. The sign-in without a token
    // added none.
    EXPECT_EQ(services().registered_with.size(), 2u);
}

TEST_F(HandlerTest, AuthenticateOfARegisteredChannelServiceGoesByTheChannel) {
    services().config.api_mode = false;
    write("uuid", "registered");
    // The foreign gateway is not answered 403, since this path does not use the address. The 500
    // comes from the channel, and there is no fallback to REST.
    EXPECT_EQ(code_of(IpcMessage::authenticate(auth_request("anywhere.example"))), 500);
    EXPECT_EQ(services().rest_calls, 0);
}

TEST_F(HandlerTest, RefreshTokenMapsTheProviderAnswers) {
    const model::RefreshTokenRequest request{"print.acme.example", "acme.example", "old-refresh", "jdoe@sub.example"};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 403);  // no provider, online
    // The service stays offline for the rest of the test, yet the refresh below succeeds: once a
    // provider is found, being offline does not stop it.
    services().online = false;
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 502);  // no provider, offline
    // The provider is looked up by the domain of the user name, sub.example, and not by the
    // request's account domain, acme.example.
    EXPECT_THAT(services().provider_domains, ::testing::ElementsAre("sub.example", "sub.example"));
    services().provider = oidc::AccountLookupError::api_error("down");
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 502);

    services().provider = oauth2::ProviderConfig{"https://idp.example/.well-known/openid-configuration", "vorta",
                                                 std::nullopt, std::nullopt};
    // An error the provider itself returned gives 403, a failure to reach it 502, so the app can
    // tell a dead token from a dead connection.
    services().refresh_answer =
        commons::Err{oidc::OidcError::oauth2(oauth2::Error::provider({"invalid_grant", std::nullopt, "expired"}))};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 403);
    services().refresh_answer = commons::Err{oidc::OidcError::oauth2(oauth2::Error::http("connection refused"))};
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request)), 502);

    // The new token carries no refresh token, so the reply must hand back the one from the
    // request, "old-refresh"; otherwise the app would lose it.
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
    // The session is looked up by the peer's own uid, so one stored under another uid does not
    // help.
    services().sessions[kStranger] = session_of(kStranger);
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request), kUser), 403);  // another user's session
    services().sessions[kUser] = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::refresh_token(request), kUser), 0);
    auto other = request;
    other.user_name = "boss@acme.example";
    EXPECT_EQ(code_of(IpcMessage::refresh_token(other), kUser), 403);
    // One lookup for four requests: the three refused ones ended before the provider was asked.
    EXPECT_EQ(services().provider_domains.size(), 1u);
}

TEST_F(HandlerTest, GetAccountByApiMapsTypesAndErrors) {
    const model::GetAccountRequest request{"print.acme.example", "acme.example"};
    // Pairs of server type and reported type. The known values, 256 among them, pass unchanged;
    // the unknown 7 is reported as 2.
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

    // The requests above have already raised the counter, so the refused one is compared with this
    // value and not with zero.
    const int calls = services().rest_calls;
    EXPECT_EQ(code_of(IpcMessage::get_account({"evil.example", "acme.example"})), 403);
    EXPECT_EQ(services().rest_calls, calls);

    services().config.api_mode = false;  // by the channel, which is down
    EXPECT_EQ(code_of(IpcMessage::get_account(request)), 502);
}

}  // namespace
}  // namespace morvik::serviceutil::ipc
