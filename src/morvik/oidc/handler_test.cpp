/*
 * Checks the sign-in pages by calling their handlers directly, without a web server. The helper
 * get builds fresh pages for one request, runs one handler to its end on a manual clock and
 * returns what came out of it as an Answer. Recording versions of the queries, the state store and
 * the hand-off count what the pages did, so the tests can also prove that something was not done.
 * Where a provider has to answer, a local stub server plays it and its recorded requests are
 * examined. The query reader, language check, token page and state store are tested on their own.
 */
#include "morvik/oidc/handler.h"

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/websupport/responses.h"
#include "oauth2/testing/stub_server.h"
#include "runtime/testing/support.h"

namespace morvik::oidc {
namespace {
namespace asio = boost::asio;
namespace ws = morvik::websupport;
using namespace std::chrono_literals;

// A case holds either the expected request or the error text. The table goes through the rules in
// turn: reordered keys with an unknown x ignored, empty texts, a missing key, a repeated key, a
// flag in another spelling, and the number errors. Its two long session ids sit on either side of
// the 32-bit limit.
TEST(AuthorizeRequest, EachOfTheFiveKeysOnceInAnyOrder) {
    struct Case {
        const char* query;
        std::optional<OidcAuthorizeRequest> read;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"registration=true&gateway_address=print.example&account_domain=Acme.Example&lang=de-DE&session_id=7&x=1",
         OidcAuthorizeRequest{7, "de-DE", "Acme.Example", "print.example", true}, ""},
        {"session_id=4294967295&lang=&account_domain=&gateway_address=&registration=false",
         OidcAuthorizeRequest{4294967295u, "", "", "", false}, ""},
        {"session_id=1&lang=en&account_domain=a&gateway_address=g", std::nullopt, "missing field `registration`"},
        {"lang=en&account_domain=a&gateway_address=g&registration=false", std::nullopt, "missing field `session_id`"},
        {"session_id=1&session_id=2&lang=en&account_domain=a&gateway_address=g&registration=false", std::nullopt,
         "duplicate field `session_id`"},
        {"session_id=1&lang=en&account_domain=a&gateway_address=g&registration=yes", std::nullopt,
         "provided string was not `true` or `false`"},
        {"session_id=1&lang=en&account_domain=a&gateway_address=g&registration=True", std::nullopt,
         "provided string was not `true` or `false`"},
        {"session_id=-1&lang=en&account_domain=a&gateway_address=g&registration=false", std::nullopt,
         "invalid digit found in string"},
        {"session_id=4294967296&lang=en&account_domain=a&gateway_address=g&registration=false", std::nullopt,
         "number too large to fit in target type"},
        {"session_id=&lang=en&account_domain=a&gateway_address=g&registration=false", std::nullopt,
         "cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto read = OidcAuthorizeRequest::read(c.query);
        // Asserted rather than expected, because the branch below dereferences c.read, which is
        // empty when an error was due.
        ASSERT_EQ(read.has_value(), c.read.has_value()) << (read ? "" : read.error());
        if (read)
            EXPECT_EQ(*read, *c.read);
        else
            EXPECT_EQ(read.error(), c.error);
    }
}

TEST(LanguageTag, OnlyLettersDigitsAndHyphensInTagShapeMayReachAnAddress) {
    // The longer tags stay inside the limits: "private" has 7 of the 8 characters a piece may
    // have, and the digits of "es-419" stand in the second piece.
    for (const char* good : {"", "de", "de-DE", "zh-Hant-TW", "es-419", "en-US-x-private"}) {
        EXPECT_TRUE(is_language_tag(good)) << good;
    }
    // Each text breaks one of the rules: a character outside letters, digits and hyphens, an empty
    // piece as in "-de", "de-" and "de--DE", digits in the first piece, a piece of 9 letters in
    // "abcdefghi", and at the end a text of 43 characters against the limit of 35.
    for (const char* bad : {"de\r\nSet-Cookie: x=1", "de DE", "de_DE", "-de", "de-", "de--DE", "123", "de-DE#x",
                            "de&lang=x", "abcdefghi", "de-DE-abcdefghijklmnopqrstuvwxyz-0123456789"}) {
        EXPECT_FALSE(is_language_tag(bad)) << bad;
    }
}

// The states differ between calls in text, session and time alone; verifier, language and provider
// are fixed, since the test below does not look at them.
OidcState state_at(std::string text, std::uint32_t session_id, runtime::TimePoint at) {
    return OidcState{std::move(text), oauth2::Pkce::from_verifier("v"), session_id, "de", {"u", "c", std::nullopt, std::nullopt},
                     at, false};
}

TEST(SessionCacheSignInStates, AStateIsHandedOutOnceWithinItsLifetimeAndTheOldestMakeWayForNewOnes) {
    // Static because the coroutine lambda below captures nothing; a new clock is made here so that
    // the time starts afresh with the test.
    static std::shared_ptr<runtime::ManualClock> clock;
    clock = std::make_shared<runtime::ManualClock>();
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        SessionCacheSignInStates states(clock);   // the registry starts the session cache on first use
        EXPECT_TRUE(co_await states.put(state_at("a", 1, clock->now())));
        auto taken = co_await states.take("a");
        EXPECT_TRUE(taken && taken->state == "a" && taken->session_id == 1);
        EXPECT_FALSE(co_await states.take("a")) << "taken once";

        EXPECT_TRUE(co_await states.put(state_at("b", 2, clock->now())));
        // An age equal to the lifetime is still accepted; the next millisecond is too late, as the
        // case of "c" shows.
        clock->advance(kStateLifetime);
        EXPECT_TRUE(co_await states.take("b")) << "still within its lifetime";
        EXPECT_TRUE(co_await states.put(state_at("c", 3, clock->now())));
        clock->advance(kStateLifetime + 1ms);
        EXPECT_FALSE(co_await states.take("c")) << "expired for the pages, though the cache keeps it longer";

        // The bound is inclusive, so kMaxOidcStates + 1 states go in, one more than the store
        // keeps, and s0 has to go. The clock moves 1 ms per state to give them distinct times and
        // make s0 clearly the oldest.
        for (std::uint32_t i = 0; i <= actor::sessioncache::kMaxOidcStates; ++i) {
            clock->advance(1ms);
            co_await states.put(state_at("s" + std::to_string(i), 100 + i, clock->now()));
        }
        EXPECT_FALSE(co_await states.take("s0")) << "the oldest made way";
        EXPECT_TRUE(co_await states.take("s1"));
        EXPECT_TRUE(co_await states.take("s" + std::to_string(actor::sessioncache::kMaxOidcStates)));
    }, clock);
    EXPECT_EQ(code, 0);
}

// Records what reached the app.
class RecordingHandOff final : public TokenHandOff {
public:
    void hand_over(std::uint32_t session_id, zepipc::model::Token token) override {
        // Keeps the session beside its token, so a test can tell whom the token was for and not
        // just that one was sent.
        handed.emplace_back(session_id, std::move(token));
    }
    std::vector<std::pair<std::uint32_t, zepipc::model::Token>> handed;
};

// The session cache's states, counting what the pages store.
class CountingStates final : public SignInStates {
public:
    explicit CountingStates(std::shared_ptr<runtime::Clock> clock) : states_(std::move(clock)) {}
    asio::awaitable<bool> put(OidcState state) override {
        // Counted before the call goes on to the store, so an attempt counts whether or not it
        // succeeds.
        ++puts;
        return states_.put(std::move(state));
    }
    asio::awaitable<std::optional<OidcState>> take(std::string state) override {
        return states_.take(std::move(state));
    }
    int puts = 0;

private:
    // The real store does the keeping, so take-once and expiry act in the page tests as in the
    // store's own test.
    SessionCacheSignInStates states_;
};

// The channel way's queries, counted; each fails as with the channel down.
class CountingQueries final : public AccountQueries {
public:
    asio::awaitable<commons::Result<std::optional<domain::Account>, AccountLookupError>> account_for_domain(
        std::string) override {
        // Counted ahead of the failure: a lookup is seen even though its result is an error, which
        // start answers with the user-name page.
        ++asked;
        co_return commons::Err{AccountLookupError::channel_error()};
    }
    asio::awaitable<commons::Result<std::vector<domain::AuthProvider>, AccountLookupError>> auth_providers(
        std::int32_t) override {
        ++asked;
        co_return commons::Err{AccountLookupError::channel_error()};
    }
    int asked = 0;
};

// Either error is filled and the response fields keep their defaults, or status, body and location
// come from a response; the remaining members are filled in both cases.
struct Answer {
    std::uint16_t status = 0;
    std::string body;
    std::string location;
    std::vector<std::pair<std::uint32_t, zepipc::model::Token>> handed;  // what went to an app by the IPC push
    std::string error;                                                    // the handler's error, if any
    int stored = 0;                                                       // sign-in states the pages put
    int looked_up = 0;                                                    // account queries of the channel way
};

// An owner that was found and is user 0, as opposed to std::nullopt, an owner that cannot be
// found.
constexpr std::optional<std::uint32_t> kRoot = 0;

// Sends one GET to the pages of a service in api mode whose print server is print.example, with the
// settings given and the sign-in states pending, on a manual clock that `advance` moves after they are put,
// over a connection whose other end `owner` owns. A target "POST <target>" posts the user-name form instead;
// `api_mode` false looks the provider up the channel way.
Answer get(const std::string& target, ProviderSettings settings = ProviderSettings::built_in(),
           std::vector<OidcState> pending = {}, std::chrono::milliseconds advance = 0ms,
           std::optional<std::uint32_t> owner = kRoot, bool api_mode = true) {
    // Carries the arguments into the coroutine and the answer out of it, as the lambda has no
    // captures.
    struct Call {
        std::string target;
        ProviderSettings settings;
        std::vector<OidcState> pending;
        std::chrono::milliseconds advance;
        std::optional<std::uint32_t> owner;
        bool api_mode;
        std::optional<Answer> result;
    };
    static Call* call;
    static std::shared_ptr<runtime::ManualClock> clock;
    // This object lives on the stack of get; the pointer to it stays good because run_system hands
    // back its exit code before get returns. The two statics are overwritten by each call, so
    // calls to get must not overlap.
    Call here{target, std::move(settings), std::move(pending), advance, owner, api_mode, std::nullopt};
    call = &here;
    clock = std::make_shared<runtime::ManualClock>();
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        auto queries = std::make_shared<CountingQueries>();
        auto lookup = std::make_shared<const ProviderLookup>(
            ServiceSettings{call->api_mode, "print.example", "key", false}, call->settings, queries);
        auto hand_off = std::make_shared<RecordingHandOff>();
        auto states = std::make_shared<CountingStates>(clock);
        // The stamp replaces whatever time the test gave, which is why tests can leave it as {};
        // after the advance below, a state's age equals advance.
        for (OidcState& state : call->pending) {
            state.timestamp = clock->now();
            EXPECT_TRUE(co_await states->put(state));
        }
        // Forgets the puts made for the setup, so that stored counts those of the pages alone.
        states->puts = 0;
        clock->advance(call->advance);
        // Answers in place of the default owner lookup and checks that the pages ask about the
        // request they were given.
        OidcSignInPages pages(lookup, states, hand_off, [](const ws::Request& request) {
            EXPECT_EQ(request.remote.port, 40001) << "the request's own connection";
            return call->owner;
        });
        ws::Request request;
        request.method = "GET";
        request.target = call->target;
        request.remote = {asio::ip::make_address("127.0.0.1"), 40001};
        const bool post = call->target.starts_with("POST ");
        if (post) {
            request.method = "POST";
            // Drops the five characters of "POST ", leaving the path and query as the target.
            request.target = call->target.substr(5);
            request.headers.add("Content-Type", "application/x-www-form-urlencoded");
            const std::string_view form = "username=j%40acme.example";
            request.body = ws::Body::from_bytes(ws::Bytes(form.begin(), form.end()));
        }
        // The page is chosen by the target's prefix; whatever is neither a post nor a callback
        // goes to authorize, so a test of another page needs a branch here.
        auto handling = post                                         ? pages.submit_user(request)
                        : call->target.starts_with("/oidc/callback") ? pages.callback(request)
                                                                     : pages.authorize(request);
        auto answer = co_await std::move(handling);
        Answer out;
        if (answer) {
            out.status = answer->status;
            out.body.assign(answer->body.begin(), answer->body.end());
            out.location = std::string(answer->headers.get("Location").value_or(""));
        } else {
            // A handler's error is kept apart from an error page: status stays 0 here, while an
            // error page has its own status and an empty error.
            out.error = answer.error();
        }
        out.handed = std::move(hand_off->handed);
        out.stored = states->puts;
        out.looked_up = queries->asked;
        call->result = std::move(out);
    }, clock);
    EXPECT_EQ(code, 0);
    return *here.result;
}

TEST(SignInPages, RequestsThatMustNotGoOnAreRefusedBeforeAnyLookupOrRedemption) {
    // Started before the first request and read after the last one, so the empty logs at the end
    // cover the whole table.
    commons::testing::LogCapture log;
    struct Case {
        const char* name;
        std::string target;
        std::uint16_t status;
        const char* body;
    };
    const std::string keys = "session_id=1&account_domain=acme.example&registration=false";
    // The bad language comes with the configured gateway, so that nothing but the language can
    // cause its 400; its %0D%0A reaches the check decoded as CR and LF.
    const std::vector<Case> cases = {
        {"a foreign gateway", "/oidc/authorize?" + keys + "&lang=de&gateway_address=evil.example", 403,
         "The gateway address is not the configured print server"},
        {"a gateway that is no host", "/oidc/authorize?" + keys + "&lang=de&gateway_address=evil.example%2Fx%3F", 403,
         "The gateway address is not a server address: "},
        {"a language with CR/LF", "/oidc/authorize?" + keys + "&lang=de%0D%0ALocation:%20x&gateway_address=print.example",
         400, "Invalid language tag"},
        // Error answers need no provider: the built-in one (not reachable here) is never asked.
        {"the user cancelled", "/oidc/callback?error=access_denied&error_subcode=cancel&state=s", 200,
         "<textarea style=\"display:none\" id=\"zeptoken\"></textarea>"},
        {"the user cancelled, subcode in a longer text", "/oidc/callback?error=access_denied&error_subcode=user_cancelled", 200,
         "<textarea style=\"display:none\" id=\"zeptoken\"></textarea>"},
        {"access denied without subcode", "/oidc/callback?error=access_denied", 500,
         "<html><body>access_denied</body></html>"},
        {"another provider error", "/oidc/callback?error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E", 500,
         "<html><body>access_denied: &lt;b&gt;no&lt;/b&gt;</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = get(c.target);
        ASSERT_EQ(answer.error, "");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
        EXPECT_TRUE(answer.handed.empty());
    }
    EXPECT_TRUE(log.lines_of("zepapi::connector").empty()) << "no REST call was made";
    EXPECT_TRUE(log.lines_of("oauth2::connector").empty()) << "no provider was asked";
}

// The form pairs of a request body.
std::map<std::string, std::string> form_of(const std::string& body) {
    std::map<std::string, std::string> out;
    // A repeated name keeps its last value.
    for (auto& [name, value] : ws::decode_form(body)) out[name] = value;
    return out;
}

constexpr const char* kTokenAnswer =
    R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-1","id_token":"it-1"})";
// The token of the answer above with a null scope added, as that answer has none.
constexpr const char* kTokenPageText =
    R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"scope":null,"refresh_token":"rt-1","id_token":"it-1"})";

TEST(SignInPages, ACallbackWithoutAPendingSignInIsRedeemedForTheBuiltInMicrosoftClientIntoTheTokenPage) {
    oauth2::testing::StubServer idp;
    idp.answer("/ms/.well-known/openid-configuration", {200, oauth2::testing::discovery_document(idp, "https://ms.test")});
    idp.answer("/token", {200, kTokenAnswer});
    ProviderSettings settings = ProviderSettings::built_in();
    // The built-in registration is pointed at the stub, and its client id is changed so that the
    // token request shows which client redeemed the code.
    settings.microsoft.discover_url = idp.url("/ms/.well-known/openid-configuration");
    settings.microsoft.client_id = "built-in-app";
    // Names another client, "other", on purpose: were this state used for a forged or expired
    // callback, the client_id check below would catch it.
    const OidcState pending{"pending", oauth2::Pkce::from_verifier("v"), 9, "de",
                            {idp.url("/ms/.well-known/openid-configuration"), "other", std::nullopt, std::nullopt},
                            {}, false};
    struct Case {
        const char* name;
        std::string target;
        std::vector<OidcState> pending;
        std::chrono::milliseconds advance;
    };
    const std::vector<Case> cases = {
        {"no state (the app's own sign-in)", "/oidc/callback?code=c-1", {}, 0ms},
        {"a state the cache does not hold", "/oidc/callback?code=c-1&state=forged", {pending}, 0ms},
        {"a state past its lifetime", "/oidc/callback?code=c-1&state=pending", {pending},
         std::chrono::duration_cast<std::chrono::milliseconds>(kStateLifetime) + 1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub's list grows over all the cases; comparing with this count proves that the last
        // request belongs to the current one.
        const std::size_t seen = idp.requests().size();
        const Answer answer = get(c.target, settings, c.pending, c.advance);
        ASSERT_EQ(answer.error, "");
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find(std::string("<textarea style=\"display:none\" id=\"zeptoken\">") + kTokenPageText +
                                   "</textarea>"),
                  std::string::npos)
            << answer.body;
        EXPECT_TRUE(answer.handed.empty()) << "the page is the only way out";
        const auto requests = idp.requests();
        ASSERT_FALSE(requests.empty());
        const auto& token_request = requests.back();
        ASSERT_GT(requests.size(), seen);
        EXPECT_EQ(token_request.target, "/token");
        const auto form = form_of(token_request.body);
        EXPECT_EQ(form.at("grant_type"), "authorization_code");
        EXPECT_EQ(form.at("code"), "c-1");
        EXPECT_EQ(form.at("client_id"), "built-in-app");
        // The port is the one the pages start with, as get does not call listening_on.
        EXPECT_EQ(form.at("redirect_uri"), "http://127.0.0.1:7311/oidc/callback");
        EXPECT_FALSE(form.contains("code_verifier")) << "the app's request carries no challenge";
    }
}

// The counterpart of the test above. The clock moves by exactly kStateLifetime, the oldest age
// still accepted. Client id and verifier in the token request must come from the stored state, and
// the token must leave by the hand-off while the browser gets a mere redirect.
TEST(SignInPages, APendingSignInIsRedeemedWithItsOwnClientAndVerifierAndItsTokenPushedToTheApp) {
    oauth2::testing::StubServer idp;
    idp.answer("/own/.well-known/openid-configuration", {200, oauth2::testing::discovery_document(idp, "https://own.test")});
    idp.answer("/token", {200, kTokenAnswer});
    const OidcState pending{"pending", oauth2::Pkce::from_verifier("verifier-1"), 9, "de-DE",
                            {idp.url("/own/.well-known/openid-configuration"), "own-client", std::nullopt, std::nullopt},
                            {}, false};
    const Answer answer = get("/oidc/callback?code=c-2&state=pending", ProviderSettings::built_in(), {pending},
                              std::chrono::duration_cast<std::chrono::milliseconds>(kStateLifetime));
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.location, "http://127.0.0.1:7311/oidc/login_succeeded?lang=de-DE");
    ASSERT_EQ(answer.handed.size(), 1U);
    // The session of the state, although the request came from root, the default owner in get.
    EXPECT_EQ(answer.handed[0].first, 9U);
    EXPECT_EQ(answer.handed[0].second, (zepipc::model::Token{"at-1", "it-1", "rt-1", 3600}));
    const auto form = form_of(idp.requests().back().body);
    EXPECT_EQ(form.at("client_id"), "own-client");
    EXPECT_EQ(form.at("code_verifier"), "verifier-1");
}

// A sign-in's tokens go to its session's app: only the session's own user (or root's browser) may start it,
// and a callback hands them only to the session of whoever brings it.
TEST(SignInPages, OnlyTheSessionsOwnUserOrRootSignsInASession) {
    commons::testing::LogCapture log;
    const std::string authorize =
        "/oidc/authorize?session_id=9&lang=de&account_domain=acme.example&gateway_address=&registration=false";
    struct Case {
        const char* name;
        std::string target;
        std::optional<std::uint32_t> owner;
        bool served;
        const char* warning;  // the pages' last record when refused
    };
    const std::vector<Case> cases = {
        {"its own user", authorize, 9U, true, nullptr},
        {"root", authorize, kRoot, true, nullptr},
        {"another user", authorize, 8U, false, "warn|Sign-in refused: session 9 is not the session of user 8"},
        {"an owner that cannot be found", authorize, std::nullopt, false,
         "warn|Sign-in refused: the owner of the connection cannot be found"},
        {"another user's form", "POST " + authorize, 8U, false,
         "warn|Sign-in refused: session 9 is not the session of user 8"},
        {"its own user's form", "POST " + authorize, 9U, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument picks the channel way, so that CountingQueries notices a lookup; with
        // the channel down, being served means getting the user-name page.
        const Answer answer = get(c.target, ProviderSettings::built_in(), {}, 0ms, c.owner, false);
        ASSERT_EQ(answer.error, "");
        if (c.served) {
            EXPECT_EQ(answer.status, 200) << "the user-name page, as the channel is down";
            EXPECT_GT(answer.looked_up, 0);
            continue;
        }
        EXPECT_EQ(answer.status, 403);
        EXPECT_NE(answer.body.find("This sign-in belongs to the session of another user"), std::string::npos)
            << answer.body;
        EXPECT_EQ(answer.looked_up, 0) << "nothing looked up";
        EXPECT_EQ(answer.stored, 0) << "nothing stored";
        // The capture spans all the cases, so the newest record is the one of this request.
        EXPECT_EQ(log.lines_of(kHandlerLogTarget).back(), c.warning);
    }

    // The second half makes the same check at the return: the state is pending for session 9 and
    // the owner varies.
    oauth2::testing::StubServer idp;
    idp.answer("/own/.well-known/openid-configuration",
               {200, oauth2::testing::discovery_document(idp, "https://own.test")});
    idp.answer("/token", {200, kTokenAnswer});
    const OidcState pending{
        "pending",
        oauth2::Pkce::from_verifier("verifier-1"),
        9,
        "de",
        {idp.url("/own/.well-known/openid-configuration"), "own-client", std::nullopt, std::nullopt},
        {},
        false};
    const std::vector<std::pair<std::optional<std::uint32_t>, bool>> callbacks = {
        {9U, true}, {kRoot, true}, {8U, false}, {std::nullopt, false}};
    // Every get runs a system of its own, so the same pending state can be put again after a
    // callback has used it up.
    for (const auto& [owner, handed] : callbacks) {
        SCOPED_TRACE(owner ? std::to_string(*owner) : "unknown owner");
        // Taken before the request: an unchanged count means that neither discovery nor the token
        // endpoint was reached.
        const std::size_t asked = idp.requests().size();
        const Answer answer =
            get("/oidc/callback?code=c-2&state=pending", ProviderSettings::built_in(), {pending}, 0ms, owner);
        ASSERT_EQ(answer.error, "");
        if (handed) {
            EXPECT_EQ(answer.status, 302);
            ASSERT_EQ(answer.handed.size(), 1U);
            EXPECT_EQ(answer.handed[0].first, 9U);
            continue;
        }
        EXPECT_EQ(answer.status, 403);
        EXPECT_TRUE(answer.handed.empty());
        EXPECT_EQ(idp.requests().size(), asked) << "the code is not redeemed";
    }
}

TEST(SignInPages, AFailedRedemptionOrDiscoveryIsAnErrorAndNoTokenPage) {
    oauth2::testing::StubServer idp;
    idp.answer("/ms/.well-known/openid-configuration", {200, oauth2::testing::discovery_document(idp, "https://ms.test")});
    // The angle brackets are there to prove that the provider's text is escaped in the page.
    idp.answer("/token", {400, R"({"error":"invalid_grant","error_description":"code <used>"})"});
    ProviderSettings settings = ProviderSettings::built_in();
    settings.microsoft.discover_url = idp.url("/ms/.well-known/openid-configuration");
    const Answer refused = get("/oidc/callback?code=c-3", settings);
    ASSERT_EQ(refused.error, "");
    EXPECT_EQ(refused.status, 500);
    EXPECT_TRUE(refused.body.starts_with("<html><body>")) << refused.body;
    EXPECT_NE(refused.body.find("invalid_grant"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("&lt;used&gt;"), std::string::npos) << "escaped: " << refused.body;
    EXPECT_EQ(refused.body.find("zeptoken"), std::string::npos);

    // The stub has no answer for this path, so discovery fails before any redemption and the
    // handler returns an error instead of a page.
    settings.microsoft.discover_url = idp.url("/missing/.well-known/openid-configuration");
    const Answer undiscovered = get("/oidc/callback?code=c-4", settings);
    EXPECT_NE(undiscovered.error, "") << "the handler's error (status 500 from the router)";
    settings.microsoft.discover_url = "not a url";
    EXPECT_NE(get("/oidc/callback?code=c-5", settings).error, "");
    // With neither a code nor an error the query cannot be read as an answer, which ends the
    // request before any provider is asked.
    EXPECT_NE(get("/oidc/callback?state=s", settings).error, "") << "a query of neither shape";
}

TEST(TokenPage, TheTokenAsCompactJsonInItsOrderThatAnyXmlReaderGetsBackUnchanged) {
    struct Case {
        const char* name;
        std::optional<oauth2::Token> token;
        const char* text;
    };
    // The markup case shows two layers: quotes keep the backslash that JSON gives them, while the
    // three markup characters are replaced afterwards. A negative lifetime passes through
    // unchanged.
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, ""},
        {"every member", oauth2::Token{"a", "Bearer", 60, "openid email", "r", "i"},
         R"({"access_token":"a","token_type":"Bearer","expires_in":60,"scope":"openid email","refresh_token":"r","id_token":"i"})"},
        {"no refresh token, a negative lifetime", oauth2::Token{"a", "Bearer", -5, std::nullopt, std::nullopt, "i"},
         R"({"access_token":"a","token_type":"Bearer","expires_in":-5,"scope":null,"refresh_token":null,"id_token":"i"})"},
        {"markup characters", oauth2::Token{"<a&b>", "\"q\"", 1, std::nullopt, std::nullopt, std::nullopt},
         R"({"access_token":"&lt;a&amp;b&gt;","token_type":"\"q\"","expires_in":1,"scope":null,"refresh_token":null,"id_token":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = token_page(c.token);
        EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html><html>")) << page;
        // Matched together with what surrounds it, so extra text inside the area would fail the
        // test, also for the empty cancelled page.
        EXPECT_NE(page.find("<body><script></script><textarea style=\"display:none\" id=\"zeptoken\">" +
                            std::string(c.text) + "</textarea></body></html>"),
                  std::string::npos)
            << page;
    }
}

}  // namespace
}  // namespace morvik::oidc
