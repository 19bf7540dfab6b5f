/*
 * Exercises discovery, the authorization URL and the token grants against a local stub server,
 * comparing results, the requests the server saw and the log records. A helper drives each
 * coroutine to its end inside a running system, so the tests read as plain calls. The discovery
 * memo outlives each test, so discovery cases need URLs of their own. Tables of cases cover the
 * answers where status, body shape and a broken transfer compete for which error is reported.
 */
#include "oauth2/connector.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "oauth2/testing/stub_server.h"
#include "runtime/testing/support.h"

namespace oauth2 {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;
using testing::discovery_document;
using testing::StubServer;

// The fields are given by position, so their order here must follow the struct. The issuer is
// deliberately not the server's address; only the endpoints lead to the stub.
OpenidConfiguration configuration_of(const StubServer& idp) {
    return {"https://idp.example", idp.url("/authorize"), idp.url("/token"), idp.url("/me"), idp.url("/jwks")};
}

// Runs the operation in a running system and returns its result.
template <class T>
T run(asio::awaitable<T> operation) {
    // Static so that the lambda below, which captures nothing, can reach them. There is one pair
    // for each T, so two runs of the same type must not overlap.
    static std::optional<T> result;
    static asio::awaitable<T>* pending;
    // The value of an earlier run stays engaged, though moved from. Without the reset, a run that
    // never finished would hand that back as its result.
    result.reset();
    // The pointer refers to this function's own parameter, which lives until run_system has
    // returned.
    pending = &operation;
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        result.emplace(co_await std::move(*pending));
    });
    EXPECT_EQ(code, 0);
    return std::move(*result);
}

// Gives a fresh provider on each call, not yet adjusted for any issuer. The prompt and redirect
// URI set here show up in the expected authorization URLs.
Provider provider_for(const std::string& discover_url) {
    auto provider = Provider::create(ProviderConfig{discover_url, "app", std::nullopt, Prompt::SelectAccount},
                                     "http://127.0.0.1:7311/oidc/callback");
    EXPECT_TRUE(provider);
    return *provider;
}

// Both rounds start from an unadjusted provider with the same URL. The second is served from the
// memo, yet must show the same adjustments, which proves that the memo holds the document and not
// the adjusted provider.
TEST(Discovery, ADocumentIsFetchedOncePerUrlAndTheIssuerRulesApplyOnEveryDiscovery) {
    LogCapture log;
    StubServer idp;
    // Test issuers replace the defaults, so the Google rule can be triggered by a document that
    // the stub serves.
    const IssuerRules issuers{.google = "https://google.test", .microsoft_multitenant = "https://ms.test/{tenantid}/v2.0"};
    idp.answer("/google/.well-known/openid-configuration", {200, discovery_document(idp, "https://google.test")});
    const std::string url = idp.url("/google/.well-known/openid-configuration");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto discovered = run(discover(provider_for(url), issuers));
        ASSERT_TRUE(discovered) << discovered.error().debug_text();
        EXPECT_EQ(discovered->configuration.token_endpoint, idp.url("/token"));
        // offline_access is gone because the rule dropped it and set access_type instead.
        EXPECT_EQ(discovered->provider.scopes, (std::set<std::string>{"openid", "profile", "email"}));
        EXPECT_EQ(discovered->provider.extra_params, (std::map<std::string, std::string>{{"access_type", "offline"}}));
    }
    EXPECT_EQ(idp.requests().size(), 1u) << "the second discovery is answered from the memo";
    // Two records for two rounds: an answer from the memo logs neither the fetch nor the document.
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "debug|Discovering OIDC configuration from " + url,
                         "debug|Found OIDC configuration: OpenidConfiguration { issuer: 'https://google.test', "
                         "authorization_endpoint: '" + idp.url("/authorize") + "', token_endpoint: '" +
                             idp.url("/token") + "' }",
                     }));
}

// The braces in the Microsoft issuer are literal text, not a placeholder: an issuer with a real
// tenant id in that position gets no adjustment, and neither does Google's with a slash added.
TEST(Discovery, IssuersAdjustTheProviderByExactText) {
    const IssuerRules issuers;
    struct Case {
        const char* issuer;
        std::set<std::string> scopes;
        std::map<std::string, std::string> extra;
    };
    // What provider_for yields before any rule runs, so a case that expects base expects no
    // change.
    const std::set<std::string> base = {"openid", "profile", "email", "offline_access"};
    const std::vector<Case> cases = {
        {"https://accounts.google.com", {"openid", "profile", "email"}, {{"access_type", "offline"}}},
        {"https://login.microsoftonline.com/{tenantid}/v2.0",
         {"openid", "profile", "email", "offline_access", "user.read"},
         {}},
        {"https://login.microsoftonline.com/0a1b2c3d-0000-4000-8000-000000000000/v2.0", base, {}},
        {"https://accounts.google.com/", base, {}},
        {"https://idp.example", base, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer);
        const Provider adjusted = adjusted_for_issuer(provider_for("https://idp.example/d"), c.issuer, issuers);
        EXPECT_EQ(adjusted.scopes, c.scopes);
        EXPECT_EQ(adjusted.extra_params, c.extra);
    }
}

// Each case fails once, then succeeds at the same URL after the answer is corrected. Had the
// failure been stored, the second discovery would not reach the server.
TEST(Discovery, AFailedFetchIsAnHttpErrorAndStoresNothing) {
    StubServer idp;
    struct Case {
        const char* name;
        StubServer::Answer answer;
        std::optional<std::uint16_t> status;
        const char* text;  // the start of the error's text
    };
    // A valid document, reused as the body of the 503 and of the cut-off answer, so those cases
    // can fail for no other reason. The duplicate-key case drops its closing brace and appends a
    // second issuer, which relies on the text ending in that brace.
    const std::string doc = discovery_document(idp, "https://idp.example");
    const std::vector<Case> cases = {
        {"not found", {404, "{}"}, 404, "HTTP status 404 for url ("},
        {"server error", {503, doc}, 503, "HTTP status 503 for url ("},
        {"not JSON", {200, "<html>"}, std::nullopt, "error decoding response body: "},
        {"no jwks_uri",
         {200, fmt::format(R"({{"issuer":"i","authorization_endpoint":"{0}","token_endpoint":"{0}","userinfo_endpoint":"{0}"}})",
                           idp.url("/a"))},
         std::nullopt,
         "error decoding response body: "},
        {"an endpoint that is no URL",
         {200, R"({"issuer":"i","authorization_endpoint":"/authorize","token_endpoint":"https://t.example/","userinfo_endpoint":"https://t.example/","jwks_uri":"https://t.example/"})"},
         std::nullopt,
         "error decoding response body: "},
        {"issuer twice",
         {200, doc.substr(0, doc.size() - 1) + R"(,"issuer":"again"})"},
         std::nullopt,
         "error decoding response body: "},
        {"cut off", {200, doc, true}, std::nullopt, "error reading the answer body for url ("},
    };
    // Numbers the paths. On a shared path, the good document stored at the end of one case would
    // answer the next case from the memo, and its bad answer would never be fetched.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fmt::format("/case{}/.well-known/openid-configuration", n++);
        idp.answer(path, c.answer);
        auto discovered = run(discover(provider_for(idp.url(path))));
        ASSERT_FALSE(discovered);
        EXPECT_EQ(discovered.error().kind(), Error::Kind::HttpError);
        // A status is set only when it caused the error: a 200 with an unreadable body is an
        // HttpError without one.
        EXPECT_EQ(discovered.error().status(), c.status);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the text holds a URL or parser wording that varies.
        EXPECT_EQ(discovered.error().display_text().rfind(c.text, 0), 0u) << discovered.error().display_text();
        // Fixed, the next discovery fetches again.
        idp.answer(path, {200, doc});
        auto again = run(discover(provider_for(idp.url(path))));
        EXPECT_TRUE(again) << again.error().debug_text();
    }
    // Seven cases with two fetches each make 14 requests; fewer would mean that a failure had been
    // remembered.
    EXPECT_EQ(idp.requests().size(), 2 * cases.size());
}

TEST(Discovery, ANetworkFailureIsAnHttpError) {
    int port = 0;
    {
        // The block ends the server's life before the discovery starts, leaving a port where
        // nothing of this test answers any more.
        StubServer gone;
        port = std::stoi(gone.url("").substr(17));
    }
    auto discovered = run(discover(provider_for(fmt::format("http://127.0.0.1:{}/.well-known/openid-configuration", port))));
    ASSERT_FALSE(discovered);
    EXPECT_EQ(discovered.error().kind(), Error::Kind::HttpError);
    EXPECT_EQ(discovered.error().display_text().rfind("error sending request for url (", 0), 0u);
}

TEST(AuthorizeUrl, ParametersComeInTheirOrderFormEncodedAfterTheEndpointsOwnQuery) {
    StubServer idp;
    OpenidProvider discovered{configuration_of(idp), provider_for("https://idp.example/d")};
    // The endpoint brings its own query with an escaped slash. It must come through as written,
    // with the new parameters joined by '&'.
    discovered.configuration.authorization_endpoint = "https://idp.example/authorize?tenant=a%2Fb";
    // Two scopes are joined by a space, which form encoding turns into '+'.
    discovered.provider.scopes = {"email", "openid"};
    discovered.provider.login_hint = "ann@acme.example";
    // A literal plus has to become %2B, since a bare '+' would be read back as a space.
    discovered.provider.state = "st+ate";
    // A fixed verifier gives the same challenge on each run, so the whole URL can be compared.
    discovered.provider.pkce = Pkce::from_verifier("dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk");
    discovered.provider.extra_params = {{"access_type", "offline"}};
    auto url = authorize_url(discovered);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url,
              "https://idp.example/authorize?tenant=a%2Fb&client_id=app&response_type=code&response_mode=query"
              "&scope=email+openid&redirect_uri=http%3A%2F%2F127.0.0.1%3A7311%2Foidc%2Fcallback"
              "&login_hint=ann%40acme.example&prompt=select_account&state=st%2Bate"
              "&code_challenge=ngF5GsXcbwljx6u133FFr3Xht9xooA_DuaX_3QwODtc&code_challenge_method=S256"
              "&access_type=offline");

    // Without a PKCE pair, a hint, a prompt or a state, none of their parameters.
    OpenidProvider bare{configuration_of(idp), provider_for("https://idp.example/d")};
    // provider_for sets a prompt and a redirect URI, so both are cleared to show that absent
    // values leave out the parameter and not just its value.
    bare.provider.prompt.reset();
    bare.provider.redirect_uri.reset();
    auto plain = authorize_url(bare);
    ASSERT_TRUE(plain);
    // offline_access is still there because authorize_url applies no issuer rule; the scopes come
    // in the set's sorted order.
    EXPECT_EQ(*plain, idp.url("/authorize") +
                          "?client_id=app&response_type=code&response_mode=query&scope=email+offline_access+openid+profile");

    // Has no scheme, so the URL parser refuses it and no URL is built.
    bare.configuration.authorization_endpoint = "no url";
    auto broken = authorize_url(bare);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), Error::Kind::UrlError);
}

// One client makes three requests: a code grant, a refresh, and a code grant without a secret.
// Bodies are compared as whole strings, so a pair that is added, lost or moved fails the test.
TEST(TokenGrants, TheCodeAndRefreshGrantsSendTheirPairsInOrderWithSecretsMaskedInTheTrace) {
    LogCapture log;
    StubServer idp;
    // Stays in place for all three requests. Its token values are searched for in the log at the
    // end.
    idp.answer("/token", {200, R"({"access_token":"at","token_type":"Bearer","expires_in":3600,"refresh_token":"rt","id_token":"a.b.c"})"});
    TokenClient client{Pkce::from_verifier("dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk"), "http://127.0.0.1:9/cb",
                       "top-secret", "app", {"email", "openid"}, configuration_of(idp)};
    // The client is passed as a copy, so it is still whole for the calls that follow.
    auto token = run(exchange_code(client, "the-code"));
    ASSERT_TRUE(token) << token.error().debug_text();
    EXPECT_EQ(*token, (Token{"at", "Bearer", 3600, std::nullopt, "rt", "a.b.c"}));
    auto refreshed = run(refresh_token(client, "rt"));
    ASSERT_TRUE(refreshed);
    // A public client sends no secret.
    client.client_secret.reset();
    ASSERT_TRUE(run(exchange_code(client, "c2")));

    const auto seen = idp.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.content_type, "application/x-www-form-urlencoded");
    }
    EXPECT_EQ(seen[0].body,
              "client_id=app&code=the-code&grant_type=authorization_code&scope=email+openid"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&client_secret=top-secret"
              "&code_verifier=dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(seen[1].body, "client_id=app&refresh_token=rt&grant_type=refresh_token&client_secret=top-secret")
        << "a refresh asks for no scope beyond the grant's";
    // Only client_secret is missing compared with the first request; the PKCE verifier is still
    // sent.
    EXPECT_EQ(seen[2].body,
              "client_id=app&code=c2&grant_type=authorization_code&scope=email+openid"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&code_verifier=dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk");

    const auto lines = log.lines_of(kLogTarget);
    ASSERT_FALSE(lines.empty());
    // The trace shows the pairs before form encoding, so the scope has a space here where the body
    // has '+'. The four-star mask stands in for the code, the secret and the verifier.
    EXPECT_EQ(lines.front(), "trace|Token request to " + idp.url("/token") +
                                 ": [(\"client_id\", \"app\"), (\"code\", \"****\"), (\"grant_type\", "
                                 "\"authorization_code\"), (\"scope\", \"email openid\"), (\"redirect_uri\", "
                                 "\"http://127.0.0.1:9/cb\"), (\"client_secret\", \"****\"), (\"code_verifier\", \"****\")]");
    EXPECT_EQ(lines[1], "debug|Has refresh token: true");
    // Looks through the records of all three requests. The short values are searched with their
    // quotes, because a bare "at" also occurs inside "authorization_code".
    for (const auto& line : lines) {
        for (const char* secret : {"the-code", "top-secret", "dBjftJeZ4", "\"rt\"", "a.b.c", "\"at\""})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// Fixes the order of precedence: a readable token wins, then a provider error, and only then does
// the status or the reading failure decide the message.
TEST(TokenGrants, TheAnswerIsATokenElseAProviderErrorWhateverTheStatusElseAnHttpError) {
    LogCapture log;
    StubServer idp;
    struct Case {
        const char* name;
        StubServer::Answer answer;
        // A case fills at most one of token and provider_error. With neither set, an HttpError is
        // expected, and status and text describe it.
        std::optional<Token> token;
        std::optional<OAuth2Error> provider_error;
        std::optional<std::uint16_t> status;  // of an HttpError
        const char* text;                     // the start of an HttpError's text
    };
    // The lifetime must be a JSON integer within signed 32 bits: -1 passes, while 3600.0, "3600"
    // and 2147483648, one past the maximum, do not. The cut-off bodies would read as a provider
    // error if complete, yet the broken transfer is reported, or the status when it is 400.
    const std::vector<Case> cases = {
        {"token without refresh", {200, R"({"access_token":"a","token_type":"Bearer","expires_in":-1,"refresh_token":null})"},
         Token{"a", "Bearer", -1, std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, ""},
        {"a token even with status 400", {400, R"({"access_token":"a","token_type":"t","expires_in":1,"error":"x"})"},
         Token{"a", "t", 1, std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, ""},
        {"provider error with status 200", {200, R"({"error":"invalid_grant","error_description":"expired"})"},
         std::nullopt, OAuth2Error{"invalid_grant", std::nullopt, "expired"}, std::nullopt, ""},
        {"no token_type but an error", {400, R"({"access_token":"a","expires_in":1,"error":"invalid_client"})"},
         std::nullopt, OAuth2Error{"invalid_client", std::nullopt, std::nullopt}, std::nullopt, ""},
        {"fractional lifetime, 200", {200, R"({"access_token":"a","token_type":"t","expires_in":3600.0})"},
         std::nullopt, std::nullopt, std::nullopt, "error decoding response body: data did not match any variant of untagged enum TokenResponse"},
        {"quoted lifetime, 400", {400, R"({"access_token":"a","token_type":"t","expires_in":"3600"})"},
         std::nullopt, std::nullopt, 400, "HTTP status 400 for url ("},
        {"lifetime past 32 bits, 200", {200, R"({"access_token":"a","token_type":"t","expires_in":2147483648})"},
         std::nullopt, std::nullopt, std::nullopt, "error decoding response body: data did not match any variant"},
        {"not JSON, 500", {500, "Internal Server Error"}, std::nullopt, std::nullopt, 500, "HTTP status 500 for url ("},
        {"not JSON, 200", {200, "<html>"}, std::nullopt, std::nullopt, std::nullopt, "error decoding response body: "},
        {"body cut off, 400", {400, R"({"error":"x"})", true}, std::nullopt, std::nullopt, 400, "HTTP status 400 for url ("},
        {"body cut off, 200", {200, R"({"error":"x"})", true}, std::nullopt, std::nullopt, std::nullopt,
         "error reading the answer body for url ("},
    };
    // Without PKCE, redirect URI and secret the request is minimal; these cases are about the
    // answer alone.
    TokenClient client{std::nullopt, std::nullopt, std::nullopt, "app", {"openid"}, configuration_of(idp)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        idp.answer("/token", c.answer);
        auto token = run(exchange_code(client, "code"));
        // The token is checked first, matching the order in which the answer is read, so the 400
        // that holds a full token must come back as a success.
        if (c.token) {
            ASSERT_TRUE(token) << token.error().debug_text();
            EXPECT_EQ(*token, *c.token);
            continue;
        }
        ASSERT_FALSE(token);
        if (c.provider_error) {
            EXPECT_EQ(token.error().kind(), Error::Kind::OAuth2Error);
            EXPECT_EQ(token.error().provider_error(), c.provider_error);
            continue;
        }
        EXPECT_EQ(token.error().kind(), Error::Kind::HttpError);
        // For a 200 this expects no status at all, so a caller can tell a refusal by the server
        // from an answer that could not be read.
        EXPECT_EQ(token.error().status(), c.status);
        EXPECT_EQ(token.error().display_text().rfind(c.text, 0), 0u) << token.error().display_text();
    }
    // The capture spans all the cases, so the two records are searched for and not expected at a
    // fixed place. The provider error shows its code and description, and a token without a
    // refresh token, or with a null one, is logged as false.
    const auto lines = log.lines_of(kLogTarget);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error|OAuth2 error: invalid_grant: expired"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Has refresh token: false"), lines.end());
}

}  // namespace
}  // namespace oauth2
