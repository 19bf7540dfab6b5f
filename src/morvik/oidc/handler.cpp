/*
 * Runs a browser sign-in with OpenID Connect as a chain of coroutine page handlers. The authorize
 * page and the posted user-name form both end in start, which checks the caller and the query,
 * finds the provider, stores a pending state and redirects the browser. The provider sends the
 * browser back to callback, which takes that state out of the store, rebuilds the client from it
 * and redeems the code. Refusals and provider errors are ordinary responses, while an Err with a
 * text is the handler's own failure.
 */
#include "morvik/oidc/handler.h"

#include <algorithm>
#include <charconv>

#include <boost/describe/class.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/log.h"
#include "morvik/handlebars/handlebars.h"
#include "morvik/locale/locale.h"
#include "morvik/websupport/responses.h"
#include "templates/templates.h"

namespace morvik::oidc {
namespace {
namespace ws = morvik::websupport;
using actor::web::Handled;
using ws::Request;
using ws::Response;

constexpr std::string_view kLogTarget = kHandlerLogTarget;

struct LoginForm {
    std::string username;
};
BOOST_DESCRIBE_STRUCT(LoginForm, (), (username))

std::string query_value(const Request& request, std::string_view key) {
    // The first pair with the key wins, and an absent key reads as empty text.
    for (auto& [name, value] : ws::decode_form(request.query())) {
        if (name == key) return value;
    }
    return {};
}

commons::Result<Response, std::string> page(std::string_view name, const nlohmann::json& context) {
    auto html = handlebars::render(name, context);
    if (!html) return commons::Err{std::move(html).error()};
    return ws::content_response("text/html", *html);
}

// The login page in the request's language, with the message's text when one is given.
commons::Result<Response, std::string> render_login_page(const Request& request,
                                                         std::optional<std::string_view> message) {
    const std::string lang = query_value(request, "lang");
    // Without a message error_text is empty, so the template gets both keys either way.
    const std::string text = message ? locale::translate(lang, *message) : std::string();
    return page("login", nlohmann::json{{"lang", lang}, {"error_text", text}});
}

// The text is escaped because it may come from the provider, as an error description does; with no
// status given the answer is a 500.
Response error_page(std::string_view text, std::uint16_t status = 500) {
    return ws::text_response(status, "<html><body>" + templates::escape_html(text) + "</body></html>");
}

// Why the connection's owner may not sign in the session: none when it may (its own, or root's browser).
std::optional<std::string> foreign_session(const std::optional<std::uint32_t>& owner, std::uint32_t session_id) {
    if (!owner) return "the owner of the connection cannot be found";
    // User ids and session ids are compared as the same number: session 9 is open to owner 9 and
    // to owner 0, while owner 8 gets the refusal text.
    if (*owner == 0 || *owner == session_id) return std::nullopt;
    return fmt::format("session {} is not the session of user {}", session_id, *owner);
}

constexpr std::string_view kForeignSession = "This sign-in belongs to the session of another user";

commons::Result<std::uint32_t, std::string> parse_session_id(std::string_view text) {
    if (text.empty()) return commons::Err{std::string("cannot parse integer from empty string")};
    // One leading plus sign is accepted, so "+7" reads as 7, while "+" alone and "-1" fail the
    // digit check.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return commons::Err{std::string("invalid digit found in string")};
    std::uint32_t value = 0;
    // With the digits checked above, what can still fail is the range: 4294967295 fits, 4294967296
    // does not.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return commons::Err{std::string("number too large to fit in target type")};
    return value;
}

std::string debug_form(const OidcAuthorizeRequest& r) {
    return fmt::format(
        "OidcAuthorizeRequest {{ session_id: {}, lang: {:?}, account_domain: {:?}, gateway_address: {:?}, "
        "registration: {} }}",
        r.session_id, r.lang, r.account_domain, r.gateway_address, r.registration);
}

}  // namespace

// Walks the pairs once, marking a known key in seen under its index in kKeys. The switch depends
// on that order, so a new key needs a place in kKeys, seen and the switch. The first problem met
// ends the reading; a missing key is reported after the whole query has been walked.
commons::Result<OidcAuthorizeRequest, std::string> OidcAuthorizeRequest::read(std::string_view query) {
    OidcAuthorizeRequest out;
    constexpr std::string_view kKeys[] = {"session_id", "lang", "account_domain", "gateway_address", "registration"};
    bool seen[5] = {};
    for (auto& [name, value] : ws::decode_form(query)) {
        const auto* key = std::find(std::begin(kKeys), std::end(kKeys), name);
        if (key == std::end(kKeys)) continue;
        const auto index = static_cast<std::size_t>(key - std::begin(kKeys));
        // Checked before the value is parsed, so a second session_id is a duplicate even when its
        // number is bad.
        if (seen[index]) return commons::Err{fmt::format("duplicate field `{}`", name)};
        seen[index] = true;
        switch (index) {
            case 0: {
                VORTA_TRY_ASSIGN(out.session_id, parse_session_id(value));
                break;
            }
            case 1: out.lang = std::move(value); break;
            case 2: out.account_domain = std::move(value); break;
            case 3: out.gateway_address = std::move(value); break;
            case 4:
                if (value != "true" && value != "false")
                    return commons::Err{std::string("provided string was not `true` or `false`")};
                out.registration = value == "true";
                break;
        }
    }
    // An empty value counts as present; with several keys absent, the first in kKeys order is
    // named.
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        if (!seen[i]) return commons::Err{fmt::format("missing field `{}`", kKeys[i])};
    }
    return out;
}

bool is_language_tag(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > 35) return false;
    std::size_t start = 0;
    // Cuts the text at hyphens and runs while start is at most the size, so that a trailing hyphen
    // still yields an empty last piece: for "de-" start becomes 3, equal to the size, and the
    // piece is refused. For "de-DE" the pieces are 0 to 2 and 3 to 5, then start is 6 and the loop
    // ends.
    for (std::size_t piece = 0; start <= text.size(); ++piece) {
        const std::size_t end = std::min(text.find('-', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part.size() > 8) return false;
        for (const char c : part) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            // Digits are allowed from the second piece on: "es-419" passes, "123" does not.
            if (!letter && !(digit && piece > 0)) return false;
        }
        start = end + 1;
    }
    return true;
}

std::string token_page(const std::optional<oauth2::Token>& token) {
    std::string text;
    if (token) {
        // An ordered object keeps the members in the order they are added here; the plain json
        // type would sort them by name.
        nlohmann::ordered_json json;
        json["access_token"] = token->access_token;
        json["token_type"] = token->token_type;
        json["expires_in"] = token->expires_in;
        const auto text_or_null = [](const std::optional<std::string>& value) {
            return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
        };
        json["scope"] = text_or_null(token->scope);
        json["refresh_token"] = text_or_null(token->refresh_token);
        json["id_token"] = text_or_null(token->id_token);
        // A provider's text that is not UTF-8 must not end the answer: it is written replaced.
        const std::string compact = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        text.reserve(compact.size());
        // Escaping comes after the dump, so a reader gets the JSON back by resolving the character
        // references first and parsing second.
        for (const char c : compact) {
            switch (c) {
                case '&': text += "&amp;"; break;
                case '<': text += "&lt;"; break;
                case '>': text += "&gt;"; break;
                default: text += c;
            }
        }
    }
    return "\n<!DOCTYPE html><html><head><meta charset=\"utf-8\"/></head><body><script></script>"
           "<textarea style=\"display:none\" id=\"zeptoken\">" +
           text + "</textarea></body></html>";
}

std::string OidcSignInPages::redirect_uri() const {
    return fmt::format("http://127.0.0.1:{}/oidc/callback", port_.load());
}

Handled<Response> OidcSignInPages::authorize(Request& request) {
    auto query = OidcAuthorizeRequest::read(request.query());
    if (!query) co_return commons::Err{std::move(query).error()};
    auto starting = start(request, std::move(*query), std::nullopt, false);
    co_return co_await std::move(starting);
}

Handled<Response> OidcSignInPages::submit_user(Request& request) {
    auto form = co_await ws::parse_form<LoginForm>(request);
    if (!form) co_return commons::Err{std::move(form).error()};
    const std::size_t at = form->username.find('@');
    std::string domain = at == std::string::npos ? std::string() : form->username.substr(at + 1);
    auto query = OidcAuthorizeRequest::read(request.query());
    if (!query) co_return commons::Err{std::move(query).error()};
    LOG_DEBUG("authorize_post, oidc: {}", debug_form(*query));
    query->account_domain = std::move(domain);
    auto starting = start(request, std::move(*query), std::move(form->username), true);
    co_return co_await std::move(starting);
}

// The common part of both entries. The posted flag decides whether a failed lookup shows a
// message: a first visit gets the plain user-name page, a posted name gets the error with it.
Handled<Response> OidcSignInPages::start(Request& request, OidcAuthorizeRequest query,
                                         std::optional<std::string> login_hint, bool posted) {
    // The tokens will go to the session's app: only its own user starts its sign-in.
    if (auto refusal = foreign_session(owner_(request), query.session_id)) {
        LOG_WARN("Sign-in refused: {}", *refusal);
        co_return error_page(kForeignSession, 403);
    }
    // The language comes back in the success page's address: a header value, where CR or LF would start
    // another header.
    if (!is_language_tag(query.lang)) {
        LOG_WARN("Sign-in refused: the language is not a language tag");
        co_return ws::text_response(400, "Invalid language tag");
    }
    // Applies when the lookup would go the REST way; the refusal has to come before
    // find_provider_config, which is handed this address.
    if (lookup_->takes_rest_way(query.registration)) {
        if (auto refusal = lookup_->gateway_refusal(query.gateway_address)) {
            LOG_WARN("Sign-in refused: {}", *refusal);
            co_return ws::text_response(403, *refusal);
        }
    }
    auto finding = lookup_->find_provider_config(query.account_domain, query.gateway_address, query.registration);
    LookupOutcome outcome = co_await std::move(finding);
    if (std::holds_alternative<NotFound>(outcome))
        co_return render_login_page(request, posted ? std::optional<std::string_view>("error-domain-error") : std::nullopt);
    if (auto* error = std::get_if<AccountLookupError>(&outcome)) {
        LOG_DEBUG("OIDC config lookup failed: {}", error->debug_text());
        co_return render_login_page(request, posted ? std::optional<std::string_view>("error-server-error") : std::nullopt);
    }
    oauth2::ProviderConfig& config = std::get<oauth2::ProviderConfig>(outcome);
    LOG_TRACE("Found OIDC config: {}", config);
    // Two separate random values: the first generate call lends its verifier as the state text,
    // the second is the pair for the code exchange. The config is copied here because it is moved
    // into the discovery below, and the callback needs it again.
    OidcState state{oauth2::Pkce::generate().code_verifier, oauth2::Pkce::generate(), query.session_id,
                    query.lang,  config, runtime::current_clock()->now(), query.registration};
    // A store that does not take the state leaves a sign-in whose callback will be refused; the user sees
    // that there, as for any state that is gone.
    auto putting = states_->put(state);
    if (!co_await std::move(putting)) LOG_WARN("The sign-in state was not stored");

    auto discovering = discover_provider(std::move(config), state.pkce, state.state, std::move(login_hint),
                                         redirect_uri(), lookup_->providers().issuers);
    auto discovered = co_await std::move(discovering);
    if (!discovered) {
        LOG_WARN("Identity provider discovery failed: {}", discovered.error().display_text());
        co_return render_login_page(request, "error-identity-provider-error");
    }
    auto url = oauth2::authorize_url(*discovered);
    if (!url) co_return commons::Err{url.error().display_text()};
    LOG_TRACE("Redirecting to {}", *url);
    co_return ws::redirect_response(*url);
}

// A code answer has its state taken first, then the session's owner is checked, and the code is
// redeemed last. An error answer ends before the owner check.
Handled<Response> OidcSignInPages::callback(Request& request) {
    auto answer = oauth2::read_auth_response(ws::decode_form(request.query()));
    std::optional<OidcState> state;
    if (answer) {
        if (const auto* code = std::get_if<oauth2::AuthCode>(&*answer); code && code->state) {
            auto taking = states_->take(*code->state);
            state = co_await std::move(taking);
            if (state) LOG_TRACE("Found cached OIDC state: {}", actor::sessioncache::debug_text(*state));
            // A state aged exactly kStateLifetime is still good. An older one is dropped, and the
            // rest of the method then treats the callback as one without a pending sign-in.
            if (state && runtime::current_clock()->now() - state->timestamp > kStateLifetime) {
                LOG_DEBUG("The sign-in state has expired");
                state.reset();
            }
        }
    }
    if (!answer) co_return commons::Err{std::move(answer).error()};
    // An error answer needs no token client: a cancelled sign-in shows as cancelled also when the provider
    // cannot be reached.
    if (auto* error = std::get_if<oauth2::OAuth2Error>(&*answer)) {
        // Accepts a subcode that contains "cancel", such as "cancel" or "user_cancelled"; an
        // access_denied without one falls through to the error page.
        if (error->error == "access_denied" && error->error_subcode &&
            error->error_subcode->find("cancel") != std::string::npos) {
            LOG_DEBUG("Request canceled");
            co_return ws::content_response("text/html", token_page(std::nullopt));
        }
        co_return error_page(error->display_text());
    }
    // A pending sign-in's tokens go to its session's app: only the session's own user brings its code home,
    // and a code brought by anyone else is not redeemed.
    if (state) {
        if (auto refusal = foreign_session(owner_(request), state->session_id)) {
            LOG_WARN("Sign-in callback refused: {}", *refusal);
            co_return error_page(kForeignSession, 403);
        }
    }
    // Without a pending sign-in the callback belongs to the app's own sign-in at the Microsoft identity
    // platform: the code is redeemed for the built-in registration, and the tokens go back only in the page
    // the browser that brought the code reads (another site cannot read it).
    std::optional<oauth2::TokenClient> client;
    if (state) {
        // The stored PKCE pair and state rebuild the client that asked for the code; a login hint
        // matters to the authorize step, so none is passed.
        auto discovering = discover_provider(state->config, state->pkce, state->state, std::nullopt, redirect_uri(),
                                             lookup_->providers().issuers);
        auto discovered = co_await std::move(discovering);
        if (!discovered) co_return commons::Err{discovered.error().display_text()};
        client = oauth2::TokenClient::create(*discovered);
    } else {
        auto making =
            token_client_for(lookup_->microsoft_default_config(), redirect_uri(), lookup_->providers().issuers);
        auto made = co_await std::move(making);
        if (!made) co_return commons::Err{made.error().display_text()};
        client = std::move(*made);
    }
    auto exchanging = oauth2::exchange_code(std::move(*client), std::get<oauth2::AuthCode>(*answer).code);
    auto token = co_await std::move(exchanging);
    if (!token) co_return error_page(token.error().display_text());
    if (!state) co_return ws::content_response("text/html", token_page(*token));
    // The token goes to the session stored at the start, not to the connection's owner, who may be
    // root. Its strings are moved out, so they must not be read from token afterwards.
    hand_off_->hand_over(state->session_id, zepipc::model::Token{std::move(token->access_token),
                                                                 std::move(token->id_token),
                                                                 std::move(token->refresh_token), token->expires_in});
    // The browser gets just the language in the address; start checked it before it was stored.
    co_return ws::redirect_response(
        fmt::format("http://127.0.0.1:{}/oidc/login_succeeded?lang={}", port_.load(), state->lang));
}

Handled<Response> OidcSignInPages::login_succeeded(Request& request) {
    co_return page("login_ok", nlohmann::json{{"lang", query_value(request, "lang")}});
}

}  // namespace morvik::oidc
