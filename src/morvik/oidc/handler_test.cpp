#include "morvik/oidc/handler.h"

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/websupport/responses.h"
#include "runtime/testing/support.h"

namespace morvik::oidc {
namespace {
namespace asio = boost::asio;
namespace ws = morvik::websupport;
using namespace std::chrono_literals;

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
        ASSERT_EQ(read.has_value(), c.read.has_value()) << (read ? "" : read.error());
        if (read)
            EXPECT_EQ(*read, *c.read);
        else
            EXPECT_EQ(read.error(), c.error);
    }
}

TEST(LanguageTag, OnlyLettersDigitsAndHyphensInTagShapeMayReachAnAddress) {
    for (const char* good : {"", "de", "de-DE", "zh-Hant-TW", "es-419", "en-US-x-private"}) {
        EXPECT_TRUE(is_language_tag(good)) << good;
    }
    for (const char* bad : {"de\r\nSet-Cookie: x=1", "de DE", "de_DE", "-de", "de-", "de--DE", "123", "de-DE#x",
                            "de&lang=x", "abcdefghi", "de-DE-abcdefghijklmnopqrstuvwxyz-0123456789"}) {
        EXPECT_FALSE(is_language_tag(bad)) << bad;
    }
}

OidcState state_at(std::string text, std::uint32_t session_id, runtime::TimePoint at) {
    return OidcState{std::move(text), oauth2::Pkce::from_verifier("v"), session_id, "de", {"u", "c", std::nullopt, std::nullopt},
                     at, false};
}

TEST(SessionCacheSignInStates, AStateIsHandedOutOnceWithinItsLifetimeAndTheOldestMakeWayForNewOnes) {
    static std::shared_ptr<runtime::ManualClock> clock;
    clock = std::make_shared<runtime::ManualClock>();
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        SessionCacheSignInStates states(clock);   // the registry starts the session cache on first use
        EXPECT_TRUE(co_await states.put(state_at("a", 1, clock->now())));
        auto taken = co_await states.take("a");
        EXPECT_TRUE(taken && taken->state == "a" && taken->session_id == 1);
        EXPECT_FALSE(co_await states.take("a")) << "taken once";

        EXPECT_TRUE(co_await states.put(state_at("b", 2, clock->now())));
        clock->advance(kStateLifetime);
        EXPECT_TRUE(co_await states.take("b")) << "still within its lifetime";
        EXPECT_TRUE(co_await states.put(state_at("c", 3, clock->now())));
        clock->advance(kStateLifetime + 1ms);
        EXPECT_FALSE(co_await states.take("c")) << "expired for the pages, though the cache keeps it longer";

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
        handed.emplace_back(session_id, std::move(token));
    }
    std::vector<std::pair<std::uint32_t, zepipc::model::Token>> handed;
};

struct Answer {
    std::uint16_t status = 0;
    std::string body;
};

// Sends one GET to the pages of a service in api mode whose print server is print.example.
Answer get(const std::string& target) {
    static std::optional<Answer> result;
    static const std::string* asked;
    asked = &target;
    result.reset();
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        auto lookup = std::make_shared<const ProviderLookup>(ServiceSettings{true, "print.example", "key", false},
                                                             ProviderSettings::built_in(),
                                                             std::make_shared<UnavailableAccountQueries>());
        auto hand_off = std::make_shared<RecordingHandOff>();
        OidcSignInPages pages(lookup, std::make_shared<SessionCacheSignInStates>(), hand_off);
        ws::Request request;
        request.method = "GET";
        request.target = *asked;
        auto handling = asked->starts_with("/oidc/callback") ? pages.callback(request) : pages.authorize(request);
        auto answer = co_await std::move(handling);
        CO_ASSERT_TRUE(answer);
        result.emplace(Answer{answer->status, std::string(answer->body.begin(), answer->body.end())});
        EXPECT_TRUE(hand_off->handed.empty());
    });
    EXPECT_EQ(code, 0);
    return *result;
}

TEST(SignInPages, RequestsThatMustNotGoOnAreRefusedBeforeAnyLookupOrRedemption) {
    commons::testing::LogCapture log;
    struct Case {
        const char* name;
        std::string target;
        std::uint16_t status;
        const char* body;
    };
    const std::string keys = "session_id=1&account_domain=acme.example&registration=false";
    const std::vector<Case> cases = {
        {"a foreign gateway", "/oidc/authorize?" + keys + "&lang=de&gateway_address=evil.example", 403,
         "The gateway address is not the configured print server"},
        {"a gateway that is no host", "/oidc/authorize?" + keys + "&lang=de&gateway_address=evil.example%2Fx%3F", 403,
         "The gateway address is not a server address: "},
        {"a language with CR/LF", "/oidc/authorize?" + keys + "&lang=de%0D%0ALocation:%20x&gateway_address=print.example",
         400, "Invalid language tag"},
        {"a forged state", "/oidc/callback?code=stolen&state=forged", 400, "Unknown or expired sign-in"},
        {"a code without state", "/oidc/callback?code=stolen", 400, "Unknown or expired sign-in"},
        {"the user cancelled", "/oidc/callback?error=access_denied&error_subcode=cancel&state=s", 200,
         "<textarea style=\"display:none\" id=\"zeptoken\"></textarea>"},
        {"another provider error", "/oidc/callback?error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E", 500,
         "<html><body>access_denied: &lt;b&gt;no&lt;/b&gt;</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = get(c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(log.lines_of("zepapi::connector").empty()) << "no REST call was made";
}

}  // namespace
}  // namespace morvik::oidc
