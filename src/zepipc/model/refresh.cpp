#include "zepipc/model/refresh.h"

#include <optional>
#include <string>
#include <string_view>

#include "commons/base64.h"
#include "commons/json/top_level.h"
#include "commons/log.h"

namespace zepipc::model {
namespace {

constexpr std::size_t kClaimsNestingLimit = 128;

// The text between the last two dots: the claims of a three-part token.
std::optional<std::string_view> claims_segment(std::string_view token) {
    const auto last = token.rfind('.');
    if (last == std::string_view::npos) return std::nullopt;
    const auto head = token.substr(0, last);
    const auto before = head.rfind('.');
    if (before == std::string_view::npos) return std::nullopt;
    return head.substr(before + 1);
}

// The top-level "exp", "iat" and "nbf" when they hold a non-negative integer without fraction or exponent; any
// other value of theirs counts as absent, and a later key of the same name wins.
struct Claims {
    std::optional<std::uint64_t> exp, iat, nbf;

    void take(std::string_view key, const commons::json::Value& value) {
        using Kind = commons::json::Value::Kind;
        const auto number = value.kind == Kind::Integer ? std::optional(value.integer) : std::nullopt;
        if (key == "exp") exp = number;
        if (key == "iat") iat = number;
        if (key == "nbf") nbf = number;
    }
};

// The lifetime the token's claims give, when they give one.
std::optional<std::uint64_t> claimed_lifetime(std::string_view token) {
    const auto segment = claims_segment(token);
    if (!segment) return std::nullopt;
    const auto json = commons::base64_decode(*segment, commons::kBase64Url);
    if (!json) return std::nullopt;
    Claims claims;
    const bool parsed = commons::json::scan_top_level(
        *json, [&](std::string_view key, const commons::json::Value& value) { claims.take(key, value); },
        kClaimsNestingLimit);
    if (!parsed || !claims.exp) return std::nullopt;
    const auto start = claims.iat ? claims.iat : claims.nbf;
    if (!start) return std::nullopt;
    // A token that ends before it starts has no lifetime left: refresh at once rather than wrap.
    return *claims.exp >= *start ? *claims.exp - *start : 0;
}

}  // namespace

std::uint64_t next_refresh_in(const Token& token) {
    LOG_DEBUG("Access token expires in: {}", token.expires_in);
    std::uint64_t lifetime = token.expires_in > 0 ? static_cast<std::uint64_t>(token.expires_in) : 0;
    const std::string& claims_token = token.id_token ? *token.id_token : token.access_token;
    if (const auto claimed = claimed_lifetime(claims_token)) {
        lifetime = *claimed;
        LOG_DEBUG("ID token expires in: {}", lifetime);
    }
    const std::uint64_t delay = lifetime - lifetime / 20;
    LOG_DEBUG("Next refresh in: {}", delay);
    return delay;
}

}  // namespace zepipc::model
