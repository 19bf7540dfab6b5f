#include "zepclient/ui/callback_url.h"

#include <gtest/gtest.h>

namespace zepclient::ui {
namespace {

TEST(CallbackUrl, OnlyTheServicesOwnCallbackMatches) {
    constexpr std::string_view kCallback = "http://127.0.0.1:7311/oidc/callback";
    const struct {
        std::string_view page;
        bool matches;
    } cases[] = {
        {"http://127.0.0.1:7311/oidc/callback", true},
        {"http://127.0.0.1:7311/oidc/callback?code=abc&state=x", true},
        {"http://127.0.0.1:7311/oidc/callback#frag", true},
        {"HTTP://127.0.0.1:7311/oidc/callback", true},
        {"http://localhost:7311/oidc/callback", false},
        {"https://127.0.0.1:7311/oidc/callback", false},
        {"http://127.0.0.1:7312/oidc/callback", false},
        {"http://127.0.0.1/oidc/callback", false},
        {"http://127.0.0.1:7311/oidc/callback/", false},
        {"http://127.0.0.1:7311/oidc/callbackx", false},
        {"http://127.0.0.1:7311/other/callback", false},
        {"http://127.0.0.1:7311/oidc/authorize?next=/oidc/callback", false},
        {"http://evil@127.0.0.1:7311/oidc/callback", false},
        {"http://127.0.0.1:7311@evil/oidc/callback", false},
        {"http://127.0.0.1:99999/oidc/callback", false},
        {"file:///oidc/callback", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_callback_url(c.page, kCallback), c.matches) << c.page;

    EXPECT_TRUE(is_callback_url("http://h:80/cb", "http://h/cb")) << "the default port";
    EXPECT_TRUE(is_callback_url("https://[::1]:8443/cb?x", "https://[::1]:8443/cb"));
    EXPECT_TRUE(is_callback_url("http://h:1/?x", "http://h:1")) << "an empty path is /";
    for (std::string_view none : {"", "not a url", "ftp://127.0.0.1:7311/oidc/callback", "http://:7311/cb"})
        EXPECT_FALSE(is_callback_url("http://127.0.0.1:7311/oidc/callback", none)) << none;
}

}  // namespace
}  // namespace zepclient::ui
