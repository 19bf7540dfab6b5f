// The sign-in pages of the local web server (log target morvik::oidc::handler): the app opens
// /oidc/authorize with its session; the browser goes on to the account domain's identity provider (or
// first to the user-name page), comes back to /oidc/callback, whose code is redeemed for tokens that go to
// the app by the IPC push, and ends on /oidc/login_succeeded. The app's own sign-in comes back to
// /oidc/callback without a pending state, and its tokens are the answer page.
//
//     auto pages = std::make_shared<OidcSignInPages>(lookup, states, hand_off);
//     web::Routes routes{intake, pages};                  // the web actor tells the pages its port
//
// A sign-in the service starts carries a state and a PKCE pair. A callback whose state is not pending
// (none, forged, used, or older than kStateLifetime) belongs to the app's own sign-in at the Microsoft
// identity platform: its code is redeemed for the built-in Microsoft registration and the tokens are the
// answer page (token_page), read by the web view that brought the code. The redirect URI and the success
// page name the port the web server listens on. A gateway address the lookup would send the API key to
// must be the configured print server, and the language must be a language tag, before anything is looked
// up or stored.
//
// The tokens go to the app of the sign-in's session, so the session is the user's own: an authorize page
// whose session id is not the user id owning the connection's other end (as the kernel names it) is refused
// with 403 before anything is looked up or stored, and a callback hands its tokens only to the session of
// its connection's owner. Root may sign in any session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/result.h"
#include "morvik/actor/web/routes.h"
#include "morvik/actor/web/web.h"
#include "morvik/oidc/lookup.h"
#include "morvik/oidc/state.h"

namespace morvik::oidc {

inline constexpr std::string_view kHandlerLogTarget = "morvik::oidc::handler";

// The query of /oidc/authorize: each key once, in any order, other keys ignored.
struct OidcAuthorizeRequest {
    std::uint32_t session_id = 0;
    std::string lang;
    std::string account_domain;
    std::string gateway_address;
    bool registration = false;

    // "missing field `x`", "duplicate field `x`", "provided string was not `true` or `false`", or the
    // number's error ("invalid digit found in string", "number too large to fit in target type").
    static commons::Result<OidcAuthorizeRequest, std::string> read(std::string_view query);

    friend bool operator==(const OidcAuthorizeRequest&, const OidcAuthorizeRequest&) = default;
};

// Whether the text may stand in a page address as the language: empty, or a language tag (letters, then
// pieces of letters and digits joined by "-"), at most 35 characters.
bool is_language_tag(std::string_view text);

// The answer page of a callback without a pending sign-in, which the app's web view reads: a hidden
// "zeptoken" text area with the token as compact JSON (access_token, token_type, expires_in, scope,
// refresh_token, id_token; null for what the provider did not send; &, < and > as character references), or
// empty for a cancelled sign-in.
std::string token_page(const std::optional<oauth2::Token>& token);

class OidcSignInPages final : public actor::web::SignInPages {
public:
    OidcSignInPages(std::shared_ptr<const ProviderLookup> lookup, std::shared_ptr<SignInStates> states,
                    std::shared_ptr<TokenHandOff> hand_off,
                    websupport::ConnectionOwner owner = websupport::connection_owner)
        : lookup_(std::move(lookup)),
          states_(std::move(states)),
          hand_off_(std::move(hand_off)),
          owner_(std::move(owner)) {}

    void listening_on(std::uint16_t port) override { port_.store(port); }
    // The port the web server listens on, as it last reported.
    std::uint16_t port() const noexcept { return port_.load(); }

    actor::web::Handled<websupport::Response> authorize(websupport::Request& request) override;
    actor::web::Handled<websupport::Response> submit_user(websupport::Request& request) override;
    actor::web::Handled<websupport::Response> callback(websupport::Request& request) override;
    actor::web::Handled<websupport::Response> login_succeeded(websupport::Request& request) override;

    // "http://127.0.0.1:<port>/oidc/callback" of the running server.
    std::string redirect_uri() const;

private:
    actor::web::Handled<websupport::Response> start(websupport::Request& request, OidcAuthorizeRequest query,
                                                    std::optional<std::string> login_hint, bool posted);

    std::shared_ptr<const ProviderLookup> lookup_;
    std::shared_ptr<SignInStates> states_;
    std::shared_ptr<TokenHandOff> hand_off_;
    websupport::ConnectionOwner owner_;
    std::atomic<std::uint16_t> port_{actor::web::kDefaultPort};
};

}  // namespace morvik::oidc
