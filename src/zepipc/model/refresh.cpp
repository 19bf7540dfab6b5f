#include "zepipc/model/refresh.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/log.h"

namespace zepipc::model {
namespace {

constexpr std::size_t kClaimsNestingLimit = 128;

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;  // padding and the "+" "/" of plain base64 included
}

// Base64url without padding (RFC 4648 section 5); leftover bits must be zero.
std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const int v = base64url_value(c);
        if (v < 0) return std::nullopt;
        bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xfff;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xff));
        }
    }
    if (held >= 6) return std::nullopt;                  // a lone last character holds no whole byte
    if (bits & ((1u << held) - 1)) return std::nullopt;  // non-canonical last character
    return out;
}

// The text between the last two dots: the claims of a three-part token.
std::optional<std::string_view> claims_segment(std::string_view token) {
    const auto last = token.rfind('.');
    if (last == std::string_view::npos) return std::nullopt;
    const auto head = token.substr(0, last);
    const auto before = head.rfind('.');
    if (before == std::string_view::npos) return std::nullopt;
    return head.substr(before + 1);
}

// Keeps the top-level "exp", "iat" and "nbf" when they hold a non-negative integer without fraction or
// exponent; any other value of theirs counts as absent, and a later key of the same name wins.
class ClaimsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::uint64_t> exp, iat, nbf;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t&) override { return value(std::nullopt); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value(std::optional<std::uint64_t> v) {
        if (depth_ != 1 || !in_object_) return true;
        if (key_ == "exp") exp = v;
        if (key_ == "iat") iat = v;
        if (key_ == "nbf") nbf = v;
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) {
            in_object_ = object;
        } else {
            value(std::nullopt);  // a nested container as a claim's value is no number
        }
        return ++depth_ <= kClaimsNestingLimit;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool in_object_ = false;
    std::string key_;
};

// The lifetime the token's claims give, when they give one.
std::optional<std::uint64_t> claimed_lifetime(std::string_view token) {
    const auto segment = claims_segment(token);
    if (!segment) return std::nullopt;
    const auto json = base64url_decode(*segment);
    if (!json) return std::nullopt;
    ClaimsReader claims;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(*json, &claims, nlohmann::json::input_format_t::json, true);
    } catch (...) {
        parsed = false;
    }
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
