#include "oauth2/provider.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace oauth2 {
namespace {

TEST(ProviderRecords, DebugTextsNeverShowTheClientSecretOrTheCodeVerifier) {
    const ProviderConfig config{.discover_url = "https://login.example/.well-known/openid-configuration",
                                .client_id = "vorta",
                                .client_secret = "s3cret-value",
                                .prompt = Prompt::SelectAccount};
    EXPECT_EQ(fmt::format("{}", config),
              "ProviderConfig { discover_url: \"https://login.example/.well-known/openid-configuration\", "
              "client_id: \"vorta\", client_secret: Some(****), prompt: Some(SelectAccount) }");
    const ProviderConfig public_client{
        .discover_url = "u", .client_id = "c", .client_secret = std::nullopt, .prompt = std::nullopt};
    EXPECT_EQ(fmt::format("{}", public_client),
              "ProviderConfig { discover_url: \"u\", client_id: \"c\", client_secret: None, prompt: None }");
    const Pkce pkce{.code_verifier = "verifier-text", .code_challenge = "challenge-text"};
    EXPECT_EQ(fmt::format("{}", pkce), "Pkce { code_verifier: ****, code_challenge: \"challenge-text\" }");
}

}  // namespace
}  // namespace oauth2
