/*
 * Checks the provider records without any network: their debug texts, the PKCE derivation, the
 * defaults of a new provider, the reading of callback queries and the error texts. Expected texts
 * are compared whole, so a renamed field, a changed order or a lost mask fails a test. The PKCE
 * tests combine fixed answers for from_verifier with properties of generate, whose output is
 * random.
 */
#include "oauth2/provider.h"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace oauth2 {
namespace {

// A masked optional still tells whether it is set: Some(****) against None. That lets a log reveal
// a missing secret without revealing a present one.
TEST(ProviderRecords, DebugTextsNeverShowTheClientSecretTheCodeVerifierOrATokensValues) {
    const ProviderConfig config{.discover_url = "https://login.example/.well-known/openid-configuration",
                                .client_id = "vorta",
                                .client_secret = "s3cret-value",
                                .prompt = Prompt::SelectAccount};
    EXPECT_EQ(fmt::format("{}", config),
              "ProviderConfig { discover_url: \"https://login.example/.well-known/openid-configuration\", "
              "client_id: \"vorta\", client_secret: Some(****), prompt: Some(SelectAccount) }");
    // The counterpart without a secret: None must appear as it is, not as a mask.
    const ProviderConfig public_client{
        .discover_url = "u", .client_id = "c", .client_secret = std::nullopt, .prompt = std::nullopt};
    EXPECT_EQ(fmt::format("{}", public_client),
              "ProviderConfig { discover_url: \"u\", client_id: \"c\", client_secret: None, prompt: None }");
    const Pkce pkce{.code_verifier = "verifier-text", .code_challenge = "challenge-text"};
    EXPECT_EQ(fmt::format("{}", pkce), "Pkce { code_verifier: ****, code_challenge: \"challenge-text\" }");
    // The negative lifetime shows that expires_in is signed and printed unchanged. Of the three
    // masked fields, refresh_token is left empty to cover None beside the masks.
    const Token token{"access-value", "Bearer", -5, "openid", std::nullopt, "header.claims.signature"};
    EXPECT_EQ(debug_string(token),
              "Token { access_token: ****, token_type: \"Bearer\", expires_in: -5, scope: Some(\"openid\"), "
              "refresh_token: None, id_token: Some(****) }");
}

TEST(Pkce, TheChallengeIsTheUnpaddedBase64urlSha256OfTheVerifier) {
    // Known answers, computed with Python's hashlib and base64: the padding "=" is dropped, "+/" become "-_".
    EXPECT_EQ(Pkce::from_verifier("dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk").code_challenge,
              "ngF5GsXcbwljx6u133FFr3Xht9xooA_DuaX_3QwODtc");
    EXPECT_EQ(Pkce::from_verifier("").code_challenge, "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(Pkce, EachNewPairHasAFreshVerifierOf43UrlSafeCharacters) {
    // Collects the verifiers so that a repeat shows as a smaller set. With 256 random bits each, a
    // chance repeat among 64 is out of the question in practice, so the test does not flicker.
    std::set<std::string> verifiers;
    for (int i = 0; i < 64; ++i) {
        const Pkce pkce = Pkce::generate();
        ASSERT_EQ(pkce.code_verifier.size(), 43u);
        // Searches for the first character outside the URL-safe alphabet; npos means there is
        // none, which also rules out "=", "+" and "/".
        EXPECT_EQ(pkce.code_verifier.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << pkce.code_verifier;
        // Ties the two factories together: deriving again from the verifier's text has to give the
        // challenge that generate returned.
        EXPECT_EQ(pkce.code_challenge, Pkce::from_verifier(pkce.code_verifier).code_challenge);
        // A SHA-256 digest has 32 bytes like the random input, hence the same 43 characters.
        EXPECT_EQ(pkce.code_challenge.size(), 43u);
        verifiers.insert(pkce.code_verifier);
    }
    EXPECT_EQ(verifiers.size(), 64u);
}

TEST(Provider, ANewProviderAsksForTheFourScopesAndKeepsTheGivenRedirect) {
    const ProviderConfig config{"https://idp.example/.well-known/openid-configuration", "app", "secret", Prompt::Login};
    auto provider = Provider::create(config, "http://127.0.0.1:8080/oidc/callback");
    // Asserted rather than expected, because the lines below dereference provider.
    ASSERT_TRUE(provider) << provider.error();
    EXPECT_EQ(provider->scopes, (std::set<std::string>{"openid", "profile", "email", "offline_access"}));
    EXPECT_EQ(provider->redirect_uri, "http://127.0.0.1:8080/oidc/callback");
    EXPECT_EQ(provider->client_id, "app");
    EXPECT_EQ(provider->client_secret, "secret");
    EXPECT_EQ(provider->prompt, Prompt::Login);
    // create leaves these three to the caller, so a fresh provider must not carry any of them.
    EXPECT_FALSE(provider->pkce || provider->state || provider->login_hint);
    EXPECT_TRUE(provider->extra_params.empty());

    // Four ways to miss an absolute URL: empty text, no scheme, a scheme without a host, and a
    // bare path.
    for (const char* bad : {"", "idp.example/.well-known/openid-configuration", "https://", "/relative"}) {
        EXPECT_FALSE(Provider::create(ProviderConfig{bad, "app", std::nullopt, std::nullopt}, std::nullopt)) << bad;
    }
}

TEST(AuthResponse, TheCallbackQueryIsACodeAnswerElseAnErrorAnswer) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // One query with the answer it should give; name appears in the failure trace.
    struct Case {
        const char* name;
        Pairs query;
        std::optional<AuthResponse> read;  // none: it fits neither shape
    };
    // The first row puts state before code and adds a foreign key, so neither order nor extra keys
    // may matter. In "two codes, an error" the count of 2 rules out the code answer and the single
    // error is taken; in "two states, no error" the code answer fails as well, but nothing is left
    // to fall back on.
    const std::vector<Case> cases = {
        {"code and state", {{"state", "s"}, {"code", "c"}, {"session_state", "x"}}, AuthCode{"c", "s"}},
        {"code alone", {{"code", "c"}}, AuthCode{"c", std::nullopt}},
        {"code and error: the code wins", {{"code", "c"}, {"error", "e"}}, AuthCode{"c", std::nullopt}},
        {"error with all", {{"error", "access_denied"}, {"error_subcode", "cancel"}, {"error_description", "d"}}, OAuth2Error{"access_denied", "cancel", "d"}},
        {"two codes, an error", {{"code", "a"}, {"code", "b"}, {"error", "e"}}, OAuth2Error{"e", std::nullopt, std::nullopt}},
        {"two states, no error", {{"code", "a"}, {"state", "1"}, {"state", "2"}}, std::nullopt},
        {"nothing of either", {{"lang", "de"}}, std::nullopt},
        {"two errors", {{"error", "a"}, {"error", "b"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_auth_response(c.query);
        // Has to stop the test on a mismatch: otherwise the comparison below could dereference an
        // empty c.read.
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (read)
            EXPECT_EQ(*read, *c.read);
        else
            EXPECT_EQ(read.error(), kAuthResponseMismatch);
    }
}

// The subcodes "sub" and "cancel" are given but must not turn up in the display texts. The debug
// text, in contrast, lists error_subcode with the other fields.
TEST(Errors, TextsShowTheProvidersErrorCodeAndDescriptionButNeverTheSubcode) {
    EXPECT_EQ(Error::provider({"invalid_grant", "sub", "code expired"}).display_text(), "invalid_grant: code expired");
    EXPECT_EQ(Error::provider({"access_denied", "cancel", std::nullopt}).display_text(), "access_denied");
    EXPECT_EQ(Error::provider({"e", std::nullopt, std::nullopt}).debug_text(),
              "OAuth2Error(OAuth2Error { error: \"e\", error_subcode: None, error_description: None })");
    EXPECT_EQ(Error::unsupported_issuer().display_text(), "Unsupported OpenID Connect issuer");
    // The 502 in the expected text comes from the message itself; the status passed as second
    // argument is not part of the debug text.
    EXPECT_EQ(Error::http("HTTP status 502 for url (x)", 502).debug_text(), "HttpError(\"HTTP status 502 for url (x)\")");
}

}  // namespace
}  // namespace oauth2
