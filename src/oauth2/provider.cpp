/*
 * Turns configuration into the settings of one sign-in, makes PKCE pairs, sorts the callback's
 * query into a code or an error answer, and renders records and errors as text. Provider::create
 * starts the settings, and TokenClient::create later copies from the discovered provider what the
 * token grants need. Both ways to a PKCE pair end in from_verifier, so a challenge is derived in
 * one place. Debug texts of the records all go through the described-field printer, where the
 * field rules in provider.h mask the secrets.
 */
#include "oauth2/provider.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "commons/base64.h"
#include "oauth2/connector.h"
#include "wire/described_text.h"

namespace oauth2 {
namespace {

// Works for a record type that has a debug_text overload; the sink writes straight into out, which
// therefore has to outlive the formatter.
template <class R>
std::string text_of(const R& record) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    debug_text(f, record);
    return out;
}

// Without padding, 32 bytes become 43 characters: ten groups of three give 40, and the two bytes
// left over give 3 more.
template <std::size_t N>
std::string base64url(const std::array<unsigned char, N>& bytes) {
    return commons::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N),
                                  commons::kBase64Url);
}

// How often a key occurs among the pairs, and its last value.
struct Seen {
    std::size_t count = 0;
    std::string value;
};

// Counts repeats instead of stopping at the first match, because the callers treat a repeated key
// differently from a single one. For code=a and code=b the result is count 2 with value "b".
Seen seen(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    Seen out;
    for (const auto& [name, value] : pairs) {
        if (name != key) continue;
        ++out.count;
        out.value = value;
    }
    return out;
}

// Absent and repeated keys both give nullopt, so a caller that must refuse repeats has to check
// the count first, as read_auth_response does.
std::optional<std::string> optional_of(const Seen& s) {
    return s.count == 1 ? std::optional<std::string>(s.value) : std::nullopt;
}

}  // namespace

std::string_view wire_value(Prompt prompt) noexcept {
    switch (prompt) {
        case Prompt::None: return "none";
        case Prompt::Login: return "login";
        case Prompt::Consent: return "consent";
        case Prompt::SelectAccount: return "select_account";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new prompt is left out.
    return "login";
}

Pkce Pkce::generate() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver less than asked: after 20 bytes, the next call asks for the remaining
    // 12 and writes behind them.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // A signal interrupted the call before it delivered bytes, so it is simply repeated; any
        // other failure ends the process.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::fputs("fatal: the system's random source failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    return from_verifier(base64url(bytes));
}

Pkce Pkce::from_verifier(std::string code_verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // Hashes the verifier's text, not the random bytes behind it, because the text is what the
    // provider receives and hashes for its comparison.
    SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest.data());
    std::string challenge = base64url(digest);
    // The challenge has to be finished before this line, since the move empties code_verifier.
    return Pkce{std::move(code_verifier), std::move(challenge)};
}

commons::Result<Provider, std::string> Provider::create(const ProviderConfig& config,
                                                        std::optional<std::string> redirect_uri) {
    // Returns early with the URL check's error text, before any setting is filled in.
    VORTA_TRY(check_absolute_url(config.discover_url));
    Provider provider;
    // The set sorts them, so they are iterated as email, offline_access, openid, profile, whatever
    // order is written here.
    provider.scopes = {"openid", "profile", "email", "offline_access"};
    provider.client_secret = config.client_secret;
    provider.redirect_uri = std::move(redirect_uri);
    provider.client_id = config.client_id;
    provider.discover_url = config.discover_url;
    provider.prompt = config.prompt;
    return provider;
}

std::string OpenidConfiguration::display_text() const {
    return fmt::format("OpenidConfiguration {{ issuer: '{}', authorization_endpoint: '{}', token_endpoint: '{}' }}",
                       issuer, authorization_endpoint, token_endpoint);
}

TokenClient TokenClient::create(const OpenidProvider& discovered) {
    const Provider& p = discovered.provider;
    // The values are matched to TokenClient's fields by position. redirect_uri and client_secret
    // have the same type, so swapping them would still compile and send each in the other's place.
    return TokenClient{p.pkce,
                       p.redirect_uri,
                       p.client_secret,
                       p.client_id,
                       std::vector<std::string>(p.scopes.begin(), p.scopes.end()),
                       discovered.configuration};
}

std::string OAuth2Error::display_text() const {
    return error_description ? fmt::format("{}: {}", error, *error_description) : error;
}

commons::Result<AuthResponse, std::string> read_auth_response(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    const Seen code = seen(pairs, "code");
    const Seen state = seen(pairs, "state");
    // The code answer is tried first and wins over an error in the same query. A repeated state
    // rules it out even with a single code, and the query then has to pass as an error answer.
    if (code.count == 1 && state.count <= 1) return AuthResponse{AuthCode{code.value, optional_of(state)}};
    const Seen error = seen(pairs, "error");
    const Seen subcode = seen(pairs, "error_subcode");
    const Seen description = seen(pairs, "error_description");
    if (error.count == 1 && subcode.count <= 1 && description.count <= 1)
        return AuthResponse{OAuth2Error{error.value, optional_of(subcode), optional_of(description)}};
    return commons::Err{std::string(kAuthResponseMismatch)};
}

std::string Error::display_text() const {
    switch (kind_) {
        // Error::provider fills provider_error_ for this kind; the check keeps the dereference
        // valid without relying on that.
        case Kind::OAuth2Error: return provider_error_ ? provider_error_->display_text() : std::string();
        case Kind::UnsupportedIssuer: return "Unsupported OpenID Connect issuer";
        case Kind::HttpError:
        case Kind::UrlError:
        case Kind::JsonError: break;
    }
    return text_;
}

std::string Error::debug_text() const {
    switch (kind_) {
        // The {:?} format quotes and escapes the text, so a quotation mark inside it comes out as
        // \" and the payload's end stays recognisable.
        case Kind::HttpError: return fmt::format("HttpError({:?})", text_);
        case Kind::UrlError: return fmt::format("UrlError({:?})", text_);
        case Kind::JsonError: return fmt::format("JsonError({:?})", text_);
        case Kind::OAuth2Error:
            return fmt::format("OAuth2Error({})", provider_error_ ? debug_string(*provider_error_) : std::string());
        case Kind::UnsupportedIssuer: return "UnsupportedIssuer";
    }
    return {};
}

// The printer sees the members listed in BOOST_DESCRIBE_STRUCT; a new field has to be added there
// to show up, and to the type's FieldRules if it is secret.
void debug_text(wire::debug::Formatter& f, const ProviderConfig& config) {
    wire::debug::DescribedPrinter<>::write(f, config);
}

void debug_text(wire::debug::Formatter& f, const Pkce& pkce) {
    wire::debug::DescribedPrinter<>::write(f, pkce);
}

void debug_text(wire::debug::Formatter& f, const Token& token) {
    wire::debug::DescribedPrinter<>::write(f, token);
}

void debug_text(wire::debug::Formatter& f, const OAuth2Error& error) {
    wire::debug::DescribedPrinter<>::write(f, error);
}

std::string debug_string(const ProviderConfig& config) {
    return text_of(config);
}

std::string debug_string(const Pkce& pkce) {
    return text_of(pkce);
}

std::string debug_string(const Token& token) {
    return text_of(token);
}

std::string debug_string(const OAuth2Error& error) {
    return text_of(error);
}

}  // namespace oauth2
