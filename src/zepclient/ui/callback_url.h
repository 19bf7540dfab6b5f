// Whether a page the web sign-in dialog loaded is the service's sign-in callback.
//
//     ui::is_callback_url("http://127.0.0.1:7311/oidc/callback?code=x", "http://127.0.0.1:7311/oidc/callback")  // true
//
// The page must have the callback address's scheme, host, port and path; a query or fragment may follow.
// Scheme and host compare without regard to letter case, a missing port is the scheme's default, and an
// address with user information never matches. A callback address that does not parse (none configured)
// matches no page: another local server, or a page of the provider's that names the loopback address, cannot
// hand the dialog a token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zepclient::ui {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address without its brackets
    unsigned port = 0;   // the scheme's default when the address names none
    std::string path;    // "/" when empty

    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// The parts of an absolute http or https address; nothing for anything else.
std::optional<UrlParts> url_parts(std::string_view url);

bool is_callback_url(std::string_view page, std::string_view callback);

}  // namespace zepclient::ui
