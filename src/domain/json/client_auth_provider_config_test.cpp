/*
 * Checks the identity provider settings in two stages. The first covers which texts read and the
 * messages of those that do not; the second reads valid records and compares the provider offered
 * and the discovery address. A record can read well and still offer no provider, so the second
 * table expects success from every read.
 */
#include "domain/json/client_auth_provider_config.h"

#include <gtest/gtest.h>

#include "commons/json/test_support.h"

namespace domain::json {
namespace {

using commons::json::testing::expect_outcome;

// The optional members are appended as raw JSON and must start with their own comma, since they
// follow customApplicationId directly. The type is a plain int so that codes outside the list,
// such as 8 and -1, can be written too.
std::string provider(int type, std::string_view optionals) {
    return R"({"identityProviderType":)" + std::to_string(type) + R"(,"customApplicationId":"app-1")" +
           std::string(optionals) + "}";
}

TEST(ClientAuthProviderConfig, ReadingRules) {
    // Code 7 is the last one listed and reads; 8 and -1 fit the integer type but fail the code
    // list. 2147483648 is one more than a signed 32-bit integer holds, so it is reported as out of
    // range and not as an unlisted code. The array form needs all six values, with null in place
    // of an absent optional.
    const std::pair<std::string, const char*> cases[] = {
        {provider(3, R"(,"pingRegion":"eu","pingEnvId":"env","authZeroDomain":null,"clientSecret":"s")"), nullptr},
        {R"([4,"app-1",null,null,"tenant.example",null])", nullptr},
        {provider(7, ""), nullptr},
        {provider(8, ""), "invalid value: 8, expected one of: 0, 1, 2, 3, 4, 5, 6, 7"},
        {provider(-1, ""), "invalid value: -1, expected one of: 0, 1, 2, 3, 4, 5, 6, 7"},
        {R"({"identityProviderType":2147483648,"customApplicationId":"a"})",
         "integer 2147483648 is out of range for a signed 32-bit integer"},
        {R"({"identityProviderType":"2","customApplicationId":"a"})",
         "invalid type: string, expected a signed 32-bit integer"},
        {R"({"identityProviderType":2})", "missing key \"customApplicationId\""},
        {R"([4,"app-1",null,null,"tenant.example"])", "wrong number of array values: 5, expected 6"},
        {provider(2, R"(,"clientSecret":1)"), "invalid type: integer 1, expected a string"},
    };
    for (const auto& [text, error] : cases)
        expect_outcome(ClientAuthProviderConfig::read(text), text, error);

    // All six positions are compared, so a swap of two fields in the declared order would show
    // here.
    auto array = ClientAuthProviderConfig::read(R"([4,"app-1",null,null,"tenant.example","secret"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (ClientAuthProviderConfig{4, "app-1", std::nullopt, std::nullopt, "tenant.example", "secret"}));
}

TEST(ClientAuthProviderConfig, ProviderTable) {
    // Expected results for one text; nullopt in provider means that the record reads but is not
    // offered.
    struct Case {
        std::string text;
        std::optional<SignInProvider> provider;
        std::optional<std::string> discovery;
    };
    // Codes 1 and 7 carry an Auth0 domain and code 4 carries PingOne values, to show that the code
    // picks the provider and fields belonging to another one do not. Code 3 is tried with each of
    // its two values missing in turn, and with one given as null.
    const Case cases[] = {
        {provider(0, ""), SignInProvider::Microsoft, std::nullopt},
        {provider(1, R"(,"authZeroDomain":"tenant.example")"), std::nullopt, std::nullopt},
        {provider(2, ""), SignInProvider::Google, std::nullopt},
        {provider(3, R"(,"pingRegion":"eu","pingEnvId":"env-7")"), SignInProvider::PingOne,
         "https://auth.pingone.eu/env-7/as/.well-known/openid-configuration"},
        {provider(3, R"(,"pingRegion":"eu")"), std::nullopt, std::nullopt},
        {provider(3, R"(,"pingRegion":"eu","pingEnvId":null)"), std::nullopt, std::nullopt},
        {provider(3, R"(,"pingEnvId":"env-7")"), std::nullopt, std::nullopt},
        {provider(4, R"(,"authZeroDomain":"tenant.example")"), SignInProvider::Auth0,
         "https://tenant.example/.well-known/openid-configuration"},
        {provider(4, R"(,"pingRegion":"eu","pingEnvId":"env-7")"), std::nullopt, std::nullopt},
        {provider(5, ""), std::nullopt, std::nullopt},
        {provider(6, ""), std::nullopt, std::nullopt},
        {provider(7, R"(,"authZeroDomain":"tenant.example")"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = ClientAuthProviderConfig::read(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(read->sign_in_provider(), c.provider) << c.text;
        // The prefix ends in a dot because the region is appended to it directly: "auth.pingone."
        // and "eu" give "auth.pingone.eu".
        EXPECT_EQ(read->custom_discovery_url("auth.pingone."), c.discovery) << c.text;
    }
}

}  // namespace
}  // namespace domain::json
