// Sign-in, token login and token refresh against the fake service, on the manual clock.
#include "zepclient/app/signin.h"

#include <gtest/gtest.h>

#include "oauth2/provider.h"
#include "oauth2/testing/stub_server.h"
#include "zepclient/app/scenario_support.h"

namespace zepclient::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeService;
using testing::Scenario;
using Names = std::vector<std::string>;
using Token = zepipc::model::Token;

// A token answer is a positional array: access token, ID token, refresh token, lifetime in
// seconds. An absent token therefore keeps its place as null, so ("access-2", nullopt,
// "refresh-2", 3600) becomes ["access-2", null, "refresh-2", 3600]; leaving it out would shift the
// fields behind it.
json token_json(const std::string& access, std::optional<std::string> id, std::optional<std::string> refresh,
                int expires_in) {
    return json::array({access, id ? json(*id) : json(), refresh ? json(*refresh) : json(), expires_in});
}

// A signed-in app, idle, whose token is due for refresh at `due`.
void signed_in(Scenario& s, session::WallTime due, std::optional<std::string> refresh = "refresh-1") {
    s.app.config.auth_type = model::AuthType::OpenidConnect;
    s.app.config.server_address = "print.example";
    s.app.config.account_domain = "acme";
    s.app.state = AppState::Idle;
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.first_connection_pending = false;
    // With no first connection pending and the automatic synchronisation counted from now, the
    // requests a test sees on its next ticks come from the token rules and not from a
    // synchronisation that was due anyway.
    s.app.last_auto_sync = s.clock->now();
    // The session's expiration_time holds the moment of the refresh, which token login puts at 95
    // % of the token's lifetime, not the token's real end. Passing the current time as `due` makes
    // the refresh due on the next tick.
    s.app.session = session::UserSession{"jane", 7, std::move(refresh), due, {}};
    // The requests around a refresh or a logout are scripted to succeed here, so a test scripts
    // just RefreshToken or Authenticate, or replaces one of these answers when its failure is the
    // subject.
    s.service.answer("GetServiceConfig", {FakeService::success(Scenario::service_config())});
    for (const char* name : {"SyncSession", "SyncDriver", "DeletePrinters", "DeleteSession"})
        s.service.answer(name, {FakeService::success()});
    s.service.answer("SyncPrinters", {FakeService::success(json::array())});
}

// Compares whole records of the form "level|message" under the app's log target, so a changed
// level, retry time or punctuation fails the test just as a missing record does.
bool logged(const commons::testing::LogCapture& log, const std::string& line) {
    const auto lines = log.lines_of("zepclient::app");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Drops the connection step's GetServiceConfig requests, which run on their own back-off and would
// turn up among the others depending on how far the clock moved. The order of the remaining names
// is kept, since the tests compare it.
Names without_connections(const Names& names) {
    Names out;
    for (const auto& n : names)
        if (n != "GetServiceConfig") out.push_back(n);
    return out;
}

// Follows one refresh from its due time through two failures to a renewed session. With the
// refresh due at 30 s the attempts fall at 30, 40 and 50 s; the third brings a token, which goes
// into web_token and is spent by token login on the same tick.
TEST(TokenRefresh, RefreshesWhenDueRetriesAndRenewsTheSessionThroughTokenLogin) {
    Scenario s;
    commons::testing::LogCapture log;
    const auto due = s.app.clock.wall_now() + 30s;
    signed_in(s, due);
    s.service.answer("RefreshToken", {FakeService::failure(502), FakeService::failure(502),
                                      FakeService::success(token_json("access-2", "id-2", "refresh-2", 3600))});
    s.service.answer("Authenticate", {FakeService::success(Scenario::user_info())});

    // One second short of the due time, so that the next tick of 1 s lands exactly on it and shows
    // that the refresh starts at the due time itself and not after it.
    s.tick(29s);
    EXPECT_TRUE(without_connections(s.service.names()).empty()) << "not before its time";
    s.tick(1s);
    // The service hears of the session before the refresh it grants only for a session it holds.
    EXPECT_EQ(without_connections(s.service.names()), (Names{"SyncSession", "RefreshToken"}));
    // The refresh is sent with the server address, the account domain, the refresh token and the
    // user name, in this order.
    EXPECT_EQ(s.service.payloads("RefreshToken")[0], json::array({"print.example", "acme", "refresh-1", "jane"}));
    EXPECT_TRUE(logged(log, "warn|Token refresh failed: Connection refused, retry in 10s"));
    // A failed attempt is counted and leaves the app Idle with its session; the count goes back to
    // 0 with the success further down.
    EXPECT_EQ(s.app.token_refresh_attempts, 1U);
    EXPECT_EQ(s.app.state, AppState::Idle);
    s.tick(9s);
    EXPECT_EQ(s.service.payloads("RefreshToken").size(), 1U) << "10 s between attempts";
    s.tick(1s);
    EXPECT_EQ(s.service.payloads("RefreshToken").size(), 2U);
    // Clears the recorded requests, so the list compared next holds the third attempt alone. The
    // scripted answers stay in use: the next RefreshToken still gets the third one, the success.
    s.service.forget();
    s.tick(10s);
    // The new token waits for token login, which runs on the same tick and renews the session.
    EXPECT_EQ(without_connections(s.service.names()),
              (Names{"SyncSession", "RefreshToken", "Authenticate", "SyncSession", "SyncDriver", "SyncPrinters"}));
    // Token login sends the ID token when there is one, marked "IdToken" and with an empty fourth
    // field. "id-2" therefore goes out here and not "access-2".
    EXPECT_EQ(s.service.payloads("Authenticate")[0], json::array({"print.example", "acme", "IdToken", "", "id-2"}));
    EXPECT_FALSE(s.app.web_token);
    EXPECT_EQ(s.app.token_refresh_attempts, 0U);
    ASSERT_TRUE(s.app.session && s.app.session->expiration_time);
    // The new refresh time counts from the moment of the token login: 3600 s * 0.95 = 3420 s.
    EXPECT_EQ(*s.app.session->expiration_time, s.app.clock.wall_now() + 3420s) << "95 % of the hour";
    EXPECT_EQ(s.app.session->refresh_token, "refresh-2");
    EXPECT_TRUE(s.ui->notes().empty()) << "a refresh tells nobody";
    EXPECT_TRUE(logged(log, "debug|Token refresh succeeded"));
}

// Repeated failures pause the refresh but keep the session, unlike the token login, whose failures
// end in a logout. ResumeTokenRefresh lifts the pause.
TEST(TokenRefresh, SixtyFailuresPauseTheRefreshUntilTheNetworkChanges) {
    Scenario s;
    commons::testing::LogCapture log;
    signed_in(s, s.app.clock.wall_now());
    s.service.answer("RefreshToken", {FakeService::failure(500)});
    // The refresh is due from the start, so the ticks of 10 s each send one request. The limit is
    // 60, yet 61 requests go out: the pause comes with the failure after the sixtieth.
    for (int i = 0; i < 61; ++i)
        s.tick(10s);
    EXPECT_EQ(s.service.payloads("RefreshToken").size(), 61U);
    EXPECT_TRUE(s.app.refresh_paused);
    EXPECT_TRUE(logged(log, "warn|Max token refresh attempts reached, refresh paused"));
    EXPECT_TRUE(logged(log, "warn|Token refresh failed: Operation failed, code: 500, retry in 10s"));
    // The refresh is long overdue here and six times the retry spacing goes by, so nothing but the
    // pause holds the request back.
    s.tick(60s);
    EXPECT_EQ(s.service.payloads("RefreshToken").size(), 61U) << "paused";
    EXPECT_TRUE(s.app.session) << "paused, not logged out";
    s.step(event::ResumeTokenRefresh{});
    s.tick(10s);
    EXPECT_EQ(s.service.payloads("RefreshToken").size(), 62U);
}

// Separates the endings of a due refresh that cannot succeed from a session that is never due. A
// 403 is final at the first attempt, where the 500 and 502 of the tests above are retried.
TEST(TokenRefresh, ARefusedRefreshOrNoRefreshTokenLogsOut) {
    {
        Scenario s;
        commons::testing::LogCapture log;
        signed_in(s, s.app.clock.wall_now());
        s.service.answer("RefreshToken", {FakeService::failure(403)});
        s.tick(5s);
        EXPECT_TRUE(logged(log, "warn|Token refresh failed: not allowed"));
        EXPECT_EQ(s.ui->notes(), (std::vector<std::string>{"Token refresh failed, logging out!|256"}));
        // The logout follows the refusal on the same tick and removes the printers before the
        // session, so the service still holds the session while its printers are deleted.
        EXPECT_EQ(without_connections(s.service.names()),
                  (Names{"SyncSession", "RefreshToken", "DeletePrinters", "DeleteSession"}));
        EXPECT_FALSE(s.app.session);
    }
    {
        Scenario s;
        // Without a refresh token there is nothing to send: the due time leads straight to the
        // logout, with neither SyncSession nor RefreshToken before it, and the user reads a
        // different message than after a refusal.
        signed_in(s, s.app.clock.wall_now(), std::nullopt);
        s.tick(5s);
        EXPECT_EQ(
            s.ui->notes(),
            (std::vector<std::string>{"User has been logged out, please login again to synchronize printers.|2048"}));
        EXPECT_EQ(without_connections(s.service.names()), (Names{"DeletePrinters", "DeleteSession"}));
    }
    {
        Scenario s;
        signed_in(s, s.app.clock.wall_now());
        // An absent refresh time means no refresh at all, not one that is due at once, so a whole
        // hour passes without a request.
        s.app.session->expiration_time.reset();
        s.tick(3600s);
        EXPECT_TRUE(s.service.payloads("RefreshToken").empty()) << "no refresh time: never refreshed";
    }
}

// The session step ahead of the refresh is a help and not a condition: when it fails, the failure
// is logged and the refresh is still sent. The step is repeated ahead of the next attempt, whether
// or not it succeeded before.
TEST(TokenRefresh, TheSessionSentBeforeTheRefreshIsSignedAndItsFailureDoesNotStopTheRefresh) {
    Scenario s;
    commons::testing::LogCapture log;
    signed_in(s, s.app.clock.wall_now());
    // "close" stands for a connection that ends without an answer. The first SyncSession meets it
    // and the second one succeeds, so both outcomes are seen ahead of a RefreshToken.
    s.service.answer("SyncSession", {"close", FakeService::success()});
    s.service.answer("RefreshToken", {FakeService::failure(502)});
    s.tick(5s);
    EXPECT_EQ(without_connections(s.service.names()), (Names{"SyncSession", "RefreshToken"}));
    EXPECT_TRUE(logged(log, "warn|Session sync failed: SessionSyncError"));
    s.tick(10s);
    EXPECT_EQ(without_connections(s.service.names()),
              (Names{"SyncSession", "RefreshToken", "SyncSession", "RefreshToken"}));
    // Looks at both SyncSession requests, the unanswered one too: each names the user as its
    // second field and carries a signature the fake service could verify.
    for (const auto& request : s.service.requests())
        if (request["name"] == "SyncSession") {
            EXPECT_EQ(request["payload"][1], "jane");
            EXPECT_TRUE(request["signature_ok"].get<bool>());
        }
}

// A token that arrives too early is kept and sent by the timer. With the last attempt counted from
// the app's creation, the requests fall at 10 s and 20 s.
TEST(TokenLogin, TheServicesTokenSignsInAtMostEveryTenSeconds) {
    Scenario s;
    commons::testing::LogCapture log;
    signed_in(s, s.app.clock.wall_now() + 3600s);
    // Without a session the app is signed out, so the session found at the end can only come from
    // this token login.
    s.app.session.reset();
    s.service.answer("Authenticate", {FakeService::failure(502), FakeService::success(Scenario::user_info())});
    s.clock->advance(3s);
    // With no ID token the access token takes its place in the request, although the request still
    // calls it "IdToken".
    const Token token{"access-1", std::nullopt, "refresh-1", 300};
    s.step(testing::ipc_event(zepipc::model::IpcMessage::token_acquired(token)));
    EXPECT_TRUE(s.service.names().empty()) << "3 s after the last attempt: it waits";
    EXPECT_TRUE(s.app.web_token);
    // 3 s and 7 s make the full spacing of 10 s, so the waiting token goes out on this tick.
    s.tick(7s);
    EXPECT_EQ(without_connections(s.service.names()), (Names{"Authenticate"}));
    EXPECT_EQ(s.service.payloads("Authenticate")[0], json::array({"print.example", "acme", "IdToken", "", "access-1"}))
        << "the access token without an ID token";
    EXPECT_TRUE(logged(log, "warn|Error on token login: Connection refused, retry in 10s"));
    EXPECT_TRUE(s.app.web_token) << "kept for the retry";
    s.tick(9s);
    EXPECT_EQ(s.service.payloads("Authenticate").size(), 1U);
    s.tick(1s);
    EXPECT_EQ(s.service.payloads("Authenticate").size(), 2U);
    ASSERT_TRUE(s.app.session);
    EXPECT_EQ(s.app.session->user_name, "jane");
    // The stored time is 95 % of the token's 300 s, which is 285 s from the successful second
    // attempt and not from the arrival of the token.
    EXPECT_EQ(s.app.session->expiration_time, s.app.clock.wall_now() + 285s);
    EXPECT_TRUE(s.ui->notes().empty()) << "signed in by the timer, which tells nobody";
    EXPECT_EQ(s.service.payloads("SyncPrinters").size(), 1U) << "then the printers";
}

// The counterpart of the waiting token: once the spacing has passed, the event itself sends the
// token without a tick, and this road tells the user about the success, which the timer does not.
TEST(TokenLogin, ATokenFromTheServiceInTimeSignsInAtOnceAndTellsTheUser) {
    Scenario s;
    signed_in(s, s.app.clock.wall_now() + 3600s);
    s.app.session.reset();
    s.service.answer("Authenticate", {FakeService::success(Scenario::user_info())});
    s.clock->advance(10s);
    s.step(testing::ipc_event(zepipc::model::IpcMessage::token_acquired(Token{"access-1", "id-1", std::nullopt, 300})));
    EXPECT_EQ(s.service.payloads("Authenticate").size(), 1U);
    EXPECT_EQ(s.ui->notes(), (std::vector<std::string>{"Authentication succeeded for user jane, provider ID 7|2048"}));
}

// A 401 means that the token is refused, so the first one logs out; a lost connection is retried
// until the limit is passed. Both ends clear the waiting token and the session, so no further
// attempt can follow.
TEST(TokenLogin, ARejectedTokenLogsOutAndSixtyFailuresToo) {
    {
        Scenario s;
        commons::testing::LogCapture log;
        signed_in(s, s.app.clock.wall_now() + 3600s);
        s.service.answer("Authenticate", {FakeService::failure(401)});
        s.clock->advance(10s);
        s.app.web_token = Token{"access-1", "id-1", std::nullopt, 300};
        s.step(testing::ipc_event(zepipc::model::IpcMessage::token_acquired(*s.app.web_token)));
        EXPECT_TRUE(logged(log, "warn|Token authentication failed!"));
        EXPECT_EQ(s.ui->notes(), (std::vector<std::string>{"Authentication failed!|256"}));
        EXPECT_EQ(without_connections(s.service.names()), (Names{"Authenticate", "DeletePrinters", "DeleteSession"}));
        EXPECT_FALSE(s.app.web_token || s.app.session);
        EXPECT_EQ(s.app.state, AppState::Idle);
    }
    {
        Scenario s;
        commons::testing::LogCapture log;
        // The refresh is put at 36000 s, far beyond the 610 s of the loop, so that no token
        // refresh mixes with the login attempts counted here.
        signed_in(s, s.app.clock.wall_now() + 36000s);
        s.service.answer("Authenticate", {"close"});
        s.app.web_token = Token{"access-1", "id-1", std::nullopt, 300};
        // As with the refresh, 61 requests go out for a limit of 60, but the failure after the
        // sixtieth logs out instead of pausing.
        for (int i = 0; i < 61; ++i)
            s.tick(10s);
        EXPECT_EQ(s.service.payloads("Authenticate").size(), 61U);
        EXPECT_TRUE(logged(log, "warn|Error on token login: No IPC data received, retry in 10s"));
        EXPECT_TRUE(logged(log, "warn|Max token login attempts reached, logging out"));
        EXPECT_FALSE(s.app.web_token || s.app.session);
    }
}

// The web dialog hands over whatever model it ended with, so a result counts as a token only when
// it is an object with a non-empty access_token.
TEST(TokenLogin, AnEmptyWebResultIsDroppedAndATokenSignsIn) {
    Scenario s;
    signed_in(s, s.app.clock.wall_now() + 3600s);
    s.app.session.reset();
    // Moves past the login spacing first. Otherwise the silence after the bad models could come
    // from the wait between attempts and would not show that they were dropped.
    s.clock->advance(10s);
    s.service.answer("Authenticate", {FakeService::success(Scenario::user_info())});
    for (const json& model : {json::object(), json{{"access_token", ""}}, json::array(), json("token")})
        s.step(event::UiExec{{s.ui, ui::UiEvent{"dialog", {{"name", "web"}, {"model", model}}}}});
    EXPECT_TRUE(s.service.names().empty());
    EXPECT_FALSE(s.app.web_token);
    // An ID token and a lifetime are enough besides the access token; the refresh token may be
    // missing. The last field sent is the ID token, "i".
    s.step(event::UiExec{
        {s.ui,
         ui::UiEvent{"dialog",
                     {{"name", "web"}, {"model", {{"access_token", "a"}, {"id_token", "i"}, {"expires_in", 60}}}}}}});
    EXPECT_EQ(s.service.payloads("Authenticate")[0][4], "i");
    EXPECT_TRUE(s.app.session);
}

// Runs the login kinds one after another in the same scenario. The counts of UI requests and
// opened addresses therefore add up over the whole test, and a kind that starts nothing shows as a
// count that stays the same.
TEST(SignIn, EachLoginKindStartsItsOwnRoad) {
    Scenario s;
    s.app.config.server_address = "print.example";
    s.app.config.account_domain = "acme corp";
    // The two settings are set against each other on purpose: the dialog still receives
    // remember_login as true, and the missing permission only hides the choice.
    s.app.config.remember_login = true;
    s.app.config.allow_remember_login = false;

    s.app.config.auth_type = model::AuthType::ManualLogin;
    s.run(login(s.app));
    ASSERT_EQ(s.ui->requests("dialog").size(), 1U);
    EXPECT_EQ(
        s.ui->requests("dialog")[0],
        json({{"name", "login"},
              {"model",
               {{"user_name", ""}, {"password", ""}, {"remember_login", true}, {"remember_login_visible", false}}}}));

    s.app.config.auth_type = model::AuthType::OpenidConnect;
    s.run(login(s.app));
    EXPECT_TRUE(s.opened.empty()) << "no service configuration: no address";
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.service_config->oidc_authorize_url = "http://127.0.0.1:7311/oidc/authorize";
    // The address carries the opposite of this value: a service that is not registered gives
    // registration=true. The account domain is form-encoded, so "acme corp" becomes "acme+corp".
    s.app.service_config->registered = false;
    s.run(login(s.app));
    ASSERT_EQ(s.opened.size(), 1U);
    EXPECT_EQ(s.opened[0],
              "http://127.0.0.1:7311/oidc/authorize?session_id=501&lang=en-US&gateway_address=print.example"
              "&account_domain=acme+corp&registration=true");

    // The bases cover other schemes, a text that is no URL and an empty one. None of them may
    // reach the browser, so the single address opened above stays the only one.
    for (const char* base : {"file:///etc/passwd", "javascript:alert(1)", "x-custom://open", "not a url", ""}) {
        s.app.service_config->oidc_authorize_url = base;
        s.run(login(s.app));
    }
    EXPECT_EQ(s.opened.size(), 1U) << "only http and https";

    for (auto kind : {model::AuthType::SessionUser, model::AuthType::SessionUserDomain, model::AuthType::SessionUpn}) {
        s.app.config.auth_type = kind;
        s.run(login(s.app));
    }
    // The one UI request is still the login dialog of the manual login, so neither the browser
    // road nor the session-user kinds asked the UI for anything.
    EXPECT_EQ(s.ui->requests().size(), 1U);
    EXPECT_EQ(s.opened.size(), 1U);
}


// The query pairs of an address, in their order.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
    // Splits without decoding, so that the tests see the encoding as it was sent. "a=1&b" gives
    // ("a", "1") and ("b", ""): the first pair ends at 3, the next starts at 4 and ends at the
    // length 5, and the start then becomes 6 and ends the loop. Because the loop runs while start
    // is at most the length, an empty query after the mark yields one empty pair.
    const auto mark = url.find('?');
    if (mark == std::string::npos) return {};
    std::vector<std::pair<std::string, std::string>> out;
    std::string query = url.substr(mark + 1);
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        out.emplace_back(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
        start = end + 1;
    }
    return out;
}

// The two discovery documents come from one stub server and differ in their issuer, which alone
// decides whether user.read is added to the scope.
TEST(SignIn, TheAzureRoadOpensTheProvidersPageWithTheServicesCallbackAndNoStateOrChallenge) {
    oauth2::testing::StubServer idp;
    const std::string ms_issuer = oauth2::IssuerRules{}.microsoft_multitenant;
    idp.answer("/plain/.well-known/openid-configuration",
               {200, oauth2::testing::discovery_document(idp, "https://idp.test")});
    idp.answer("/ms/.well-known/openid-configuration", {200, oauth2::testing::discovery_document(idp, ms_issuer)});
    struct Case {
        const char* name;
        std::string discovery;
        std::optional<std::string> callback;  // the service configuration's, when one is known
        std::string redirect_uri;             // as sent, form-encoded
        std::string scope;
    };
    const std::vector<Case> cases = {
        {"the service's callback", "/plain/.well-known/openid-configuration", "http://127.0.0.1:7311/oidc/callback",
         "http%3A%2F%2F127.0.0.1%3A7311%2Foidc%2Fcallback", "email+offline_access+openid+profile"},
        {"no service configuration: an empty redirect address", "/plain/.well-known/openid-configuration",
         std::nullopt, "", "email+offline_access+openid+profile"},
        {"the Microsoft multi-tenant issuer adds user.read", "/ms/.well-known/openid-configuration",
         "http://127.0.0.1:7311/oidc/callback", "http%3A%2F%2F127.0.0.1%3A7311%2Foidc%2Fcallback",
         "email+offline_access+openid+profile+user.read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.app.config.auth_type = model::AuthType::OAuth2Azure;
        s.app.endpoints.azure_client_id = "app-id";
        s.app.endpoints.azure_discovery_url = idp.url(c.discovery);
        // Without a callback the service configuration stays unset as a whole, which is the state
        // before the service was reached. The dialog still opens then, with an empty callback
        // address.
        if (c.callback) {
            s.app.service_config = zepipc::model::ServiceConfig{};
            s.app.service_config->oidc_callback_url = *c.callback;
        }
        s.run(login(s.app));
        EXPECT_TRUE(s.ui->notes().empty());
        const auto dialogs = s.ui->requests("dialog");
        ASSERT_EQ(dialogs.size(), 1U);
        EXPECT_EQ(dialogs[0]["name"], "web");
        const json& model = dialogs[0]["model"];
        EXPECT_EQ(model["title"], "Microsoft Azure login (deprecated)");
        EXPECT_EQ(model["callback_url"], c.callback.value_or(""));
        const std::string url = model["url"].get<std::string>();
        EXPECT_TRUE(url.starts_with(idp.url("/authorize") + "?")) << url;
        // Compares the complete list in its order, so an added state or code_challenge parameter
        // would fail here as surely as a missing one.
        EXPECT_EQ(query_of(url), (std::vector<std::pair<std::string, std::string>>{{"client_id", "app-id"},
                                                                                   {"response_type", "code"},
                                                                                   {"response_mode", "query"},
                                                                                   {"scope", c.scope},
                                                                                   {"redirect_uri", c.redirect_uri}}));
        // Opening the page involves the provider and the UI alone; the service gets its first
        // request when a token comes back.
        EXPECT_TRUE(s.service.names().empty());
    }
}

// A path without a scripted answer, an authorization endpoint that is no URL, a document that
// lacks the discovery fields and an address that is no URL all end in the same message, and no web
// dialog opens.
TEST(SignIn, TheAzureRoadTellsTheUserWhenTheProviderCannotBeDiscovered) {
    oauth2::testing::StubServer idp;
    idp.answer("/bad-endpoint/.well-known/openid-configuration",
               {200, R"({"issuer":"https://idp.test","authorization_endpoint":"not a url","token_endpoint":"x",)"
                     R"("userinfo_endpoint":"x","jwks_uri":"x"})"});
    idp.answer("/not-oidc/.well-known/openid-configuration", {200, R"({"hello":"world"})"});
    for (const std::string& discovery :
         {idp.url("/missing/.well-known/openid-configuration"), idp.url("/bad-endpoint/.well-known/openid-configuration"),
          idp.url("/not-oidc/.well-known/openid-configuration"), std::string("not a url")}) {
        SCOPED_TRACE(discovery);
        Scenario s;
        s.app.config.auth_type = model::AuthType::OAuth2Azure;
        s.app.endpoints.azure_discovery_url = discovery;
        s.run(login(s.app));
        EXPECT_EQ(s.ui->notes(), (std::vector<std::string>{"Unable to discover OpenID Connect configuration!|512"}));
        EXPECT_TRUE(s.ui->requests("dialog").empty());
    }
}

// The build's values are checked only where the test run's own environment leaves them alone,
// since a variable set from outside rightly replaces them.
TEST(SignIn, TheAzureSettingsAreTheBuildsUnlessTheEnvironmentSetsThem) {
    const Endpoints built = Endpoints::from_environment();
    if (std::getenv("VORTA_AZURE_CLIENT_ID") == nullptr) {
        // The id is a setting of the build, so the test can check its length but not its value.
        EXPECT_EQ(built.azure_client_id.size(), 36U) << built.azure_client_id;
    }
    if (std::getenv("VORTA_AZURE_DISCOVERY_URL") == nullptr) {
        EXPECT_EQ(built.azure_discovery_url,
                  "https://login.microsoftonline.com/common/v2.0/.well-known/openid-configuration");
    }
    ::setenv("VORTA_AZURE_CLIENT_ID", "test-client", 1);
    ::setenv("VORTA_AZURE_DISCOVERY_URL", "http://127.0.0.1:9/.well-known/openid-configuration", 1);
    // The environment is read anew on each call, so this one sees the two variables set just
    // above. They are removed right after it, because an AppContext built later in the same
    // process would pick them up too.
    const Endpoints set = Endpoints::from_environment();
    ::unsetenv("VORTA_AZURE_CLIENT_ID");
    ::unsetenv("VORTA_AZURE_DISCOVERY_URL");
    EXPECT_EQ(set.azure_client_id, "test-client");
    EXPECT_EQ(set.azure_discovery_url, "http://127.0.0.1:9/.well-known/openid-configuration");
}

}  // namespace
}  // namespace zepclient::app
