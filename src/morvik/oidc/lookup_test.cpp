/*
 * Checks how a typed domain leads to the OpenID settings of one provider, and how such settings
 * are read from text. The channel tests feed provider records through FakeQueries into find, which
 * runs a ProviderLookup inside a runtime system and brings back its outcome: settings, NotFound or
 * an error. The remaining tests call the host check and the settings reader directly, with no
 * system running.
 */
#include "morvik/oidc/lookup.h"

#include <gtest/gtest.h>

#include "runtime/testing/support.h"

namespace morvik::oidc {
namespace {
namespace asio = boost::asio;
using domain::AuthProviderType;

ProviderSettings settings() {
    ProviderSettings s = ProviderSettings::built_in();
    s.microsoft.client_id = "ms-app";
    s.google = {"https://google.test/.well-known/openid-configuration", "google-app", "google-secret"};
    s.ping_one_host_prefix = "auth.ping.test.";
    return s;
}

// The defaults describe a provider that qualifies: active, of type Client and serving
// acme.example. A case can therefore change just the property it is about.
domain::AuthProvider provider(std::string configuration, AuthProviderType type = AuthProviderType::Client,
                              bool active = true, std::vector<std::string> domains = {"acme.example"}) {
    domain::AuthProvider p;
    p.active = active;
    p.provider_type = type;
    p.configuration = std::move(configuration);
    p.domain_names = std::move(domains);
    return p;
}

const char* kPing = R"({"identityProviderType":3,"customApplicationId":"ping-app","pingRegion":"eu","pingEnvId":"env-1","clientSecret":"ps"})";
const char* kAuth0 = R"({"identityProviderType":4,"customApplicationId":"a0-app","authZeroDomain":"acme.auth0.test"})";
const char* kGoogle = R"({"identityProviderType":2,"customApplicationId":""})";

// The account's providers as the server gives them, or the failure of a query.
class FakeQueries final : public AccountQueries {
public:
    std::optional<AccountLookupError> account_failure;
    bool no_account = false;
    std::optional<AccountLookupError> providers_failure;
    std::vector<domain::AuthProvider> providers;

    asio::awaitable<commons::Result<std::optional<domain::Account>, AccountLookupError>> account_for_domain(
        std::string) override {
        if (account_failure) co_return commons::Err{*account_failure};
        if (no_account) co_return std::optional<domain::Account>();
        domain::Account account;
        account.id = domain::AccountId(7);
        co_return std::optional<domain::Account>(account);
    }
    asio::awaitable<commons::Result<std::vector<domain::AuthProvider>, AccountLookupError>> auth_providers(
        std::int32_t account_id) override {
        // The id comes from the account returned above, so this fails if the lookup asks for the
        // providers of another account.
        EXPECT_EQ(account_id, 7);
        if (providers_failure) co_return commons::Err{*providers_failure};
        co_return providers;
    }
};

// Runs one lookup to its end and returns its outcome. The coroutine lambda captures nothing, so
// its inputs and its result pass through static variables. Two of them point at locals of this
// call, which stay alive until run_system returns. Calls must not overlap, as they would share the
// statics.
LookupOutcome find(std::shared_ptr<FakeQueries> queries, std::string domain) {
    static std::optional<LookupOutcome> result;
    static ProviderLookup* lookup;
    static std::string* asked;
    ProviderLookup l(ServiceSettings{false, "print.example", "key", false}, settings(), std::move(queries));
    lookup = &l;
    asked = &domain;
    result.reset();
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        auto finding = lookup->find_provider_config(*asked, "ignored.example", false);
        result.emplace(co_await std::move(finding));
    });
    EXPECT_EQ(code, 0);
    return std::move(*result);
}

TEST(ChannelLookup, ExactlyOneQualifyingProviderOfTheDomainGivesItsSettings) {
    using oauth2::Prompt;
    // The host prefix, the region and the environment id are joined: "auth.ping.test." and "eu"
    // give the host auth.ping.test.eu, and "env-1" opens the path before the fixed discovery part.
    const oauth2::ProviderConfig ping{"https://auth.ping.test.eu/env-1/as/.well-known/openid-configuration", "ping-app",
                                      "ps", Prompt::Login};
    struct Case {
        const char* name;
        std::vector<domain::AuthProvider> providers;
        std::string domain;
        std::optional<oauth2::ProviderConfig> found;
    };
    // Exactly one usable record must be left. Two equal Google records give nothing, while a
    // PingOne record still wins beside an Auth0 record without its domain or beside text that is
    // not JSON. The Microsoft record's own id "x" is ignored in favour of ms-app. The prompt
    // follows the client id, not the kind: a PingOne record with the id google-app gets
    // SelectAccount, where ping-app gets Login.
    const std::vector<Case> cases = {
        {"PingOne", {provider(kPing)}, "acme.example", ping},
        {"the domain typed in upper case", {provider(kPing)}, "ACME.Example", ping},
        {"Auth0", {provider(kAuth0, AuthProviderType::VadidDevovazerez)}, "acme.example",
         oauth2::ProviderConfig{"https://acme.auth0.test/.well-known/openid-configuration", "a0-app", std::nullopt,
                                Prompt::Login}},
        {"Google, built in", {provider(kGoogle)}, "acme.example",
         oauth2::ProviderConfig{"https://google.test/.well-known/openid-configuration", "google-app", "google-secret",
                                Prompt::SelectAccount}},
        {"Microsoft, built in", {provider(R"({"identityProviderType":0,"customApplicationId":"x"})")}, "acme.example",
         oauth2::ProviderConfig{settings().microsoft.discover_url, "ms-app", std::nullopt, Prompt::SelectAccount}},
        {"a PingOne id equal to the built-in Google id",
         {provider(R"({"identityProviderType":3,"customApplicationId":"google-app","pingRegion":"com","pingEnvId":"e"})")},
         "acme.example",
         oauth2::ProviderConfig{"https://auth.ping.test.com/e/as/.well-known/openid-configuration", "google-app",
                                std::nullopt, Prompt::SelectAccount}},
        {"an Auth0 without domain beside a PingOne",
         {provider(R"({"identityProviderType":4,"customApplicationId":"a"})"), provider(kPing)}, "acme.example", ping},
        {"two Google providers", {provider(kGoogle), provider(kGoogle)}, "acme.example", std::nullopt},
        {"inactive", {provider(kPing, AuthProviderType::Client, false)}, "acme.example", std::nullopt},
        {"Azure and Okta kinds", {provider(kPing, AuthProviderType::Azure), provider(kPing, AuthProviderType::Okta)},
         "acme.example", std::nullopt},
        {"another domain", {provider(kPing)}, "other.example", std::nullopt},
        {"kind 8", {provider(R"({"identityProviderType":8,"customApplicationId":"x"})")}, "acme.example", std::nullopt},
        {"kind 1, no sign-in", {provider(R"({"identityProviderType":1,"customApplicationId":"x"})")}, "acme.example",
         std::nullopt},
        {"settings that are no JSON", {provider("{"), provider(kPing)}, "acme.example", ping},
        {"none", {}, "acme.example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queries = std::make_shared<FakeQueries>();
        queries->providers = c.providers;
        const LookupOutcome outcome = find(queries, c.domain);
        if (c.found) {
            ASSERT_TRUE(std::holds_alternative<oauth2::ProviderConfig>(outcome));
            EXPECT_EQ(std::get<oauth2::ProviderConfig>(outcome), *c.found);
        } else {
            EXPECT_TRUE(std::holds_alternative<NotFound>(outcome));
        }
    }
}

// An account query that succeeds without an account is told apart from one that fails: the first
// gives the account error, the second passes on as the channel error. Neither may end as NotFound,
// which stands for a known account without a single fitting provider.
TEST(ChannelLookup, FailedQueriesAndAnUnknownAccountAreErrors) {
    struct Case {
        const char* name;
        std::shared_ptr<FakeQueries> queries;
        AccountLookupError error;
        const char* text;
    };
    auto unknown = std::make_shared<FakeQueries>();
    unknown->no_account = true;
    auto account_down = std::make_shared<FakeQueries>();
    account_down->account_failure = AccountLookupError::channel_error();
    auto providers_down = std::make_shared<FakeQueries>();
    providers_down->providers_failure = AccountLookupError::channel_error();
    const std::vector<Case> cases = {
        {"no such account", unknown, AccountLookupError::account_error(), "Invalid account"},
        {"account query failed", account_down, AccountLookupError::channel_error(), "Channel error"},
        {"provider query failed", providers_down, AccountLookupError::channel_error(), "Channel error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LookupOutcome outcome = find(c.queries, "acme.example");
        ASSERT_TRUE(std::holds_alternative<AccountLookupError>(outcome));
        EXPECT_EQ(std::get<AccountLookupError>(outcome), c.error);
        EXPECT_EQ(std::get<AccountLookupError>(outcome).display_text(), c.text);
    }
}

// gateway_refusal gives nothing for an accepted host and a reason for a refused one. Letter case
// and a final dot do not count in the comparison, so the configured "Print.Example." accepts
// "print.example".
TEST(RestLookup, OnlyTheConfiguredServerMayReceiveTheApiKey) {
    ProviderLookup lookup(ServiceSettings{true, "Print.Example.", "key", false}, settings(),
                          std::make_shared<UnavailableAccountQueries>());
    EXPECT_TRUE(lookup.takes_rest_way(false));
    for (const char* accepted : {"print.example", "PRINT.example", "print.example."}) {
        EXPECT_EQ(lookup.gateway_refusal(accepted), std::nullopt) << accepted;
    }
    // The whole text must be the host name: a further label, a path, a user part, a port or a line
    // break gets it refused, as does an empty text.
    for (const char* refused : {"evil.example", "print.example.evil.example", "evil.example/x?", "user@print.example",
                                "print.example:443", "", "print.example\r\nX: y"}) {
        EXPECT_TRUE(lookup.gateway_refusal(refused)) << refused;
    }
    // With no configured host there is nothing to match, so even a well-formed name is refused.
    // The argument true still takes the REST way here, false does not.
    ProviderLookup unconfigured(ServiceSettings{false, "", "key", false}, settings(),
                                std::make_shared<UnavailableAccountQueries>());
    EXPECT_FALSE(unconfigured.takes_rest_way(false));
    EXPECT_TRUE(unconfigured.takes_rest_way(true)) << "a registration asks the REST API";
    EXPECT_TRUE(unconfigured.gateway_refusal("print.example")) << "no configured server, no gateway";
}

TEST(ProviderSettings, TheFileOverridesWhatItNamesAndRefusesWhatItDoesNotKnow) {
    auto read = ProviderSettings::with_overrides(R"([google]
client-secret = "gs"
discover-url = "http://127.0.0.1:9/g"
[microsoft]
issuer = "http://ms.test/{tenantid}/v2.0"
)",
                                                 "test.toml");
    ASSERT_TRUE(read) << read.error();
    // The expectation starts from the defaults and is compared as a whole, so an override that
    // spills into a field the text does not name fails too.
    ProviderSettings expected = ProviderSettings::built_in();
    expected.google.client_secret = "gs";
    expected.google.discover_url = "http://127.0.0.1:9/g";
    expected.issuers.microsoft_multitenant = "http://ms.test/{tenantid}/v2.0";
    EXPECT_EQ(*read, expected);
    EXPECT_FALSE(ProviderSettings::built_in().google.client_secret) << "no secret is built in";

    // One fault each: a number where a text is due, an unknown table, an unknown key in a known
    // table, a key outside any table, and a header that does not parse.
    for (const char* bad : {"[google]\nclient-id = 5\n", "[okta]\nclient-id = \"x\"\n", "[google]\nsecret = \"x\"\n",
                            "client-id = \"x\"\n", "[google\n"}) {
        EXPECT_FALSE(ProviderSettings::with_overrides(bad, "test.toml")) << bad;
    }
}

}  // namespace
}  // namespace morvik::oidc
