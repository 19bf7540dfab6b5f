/*
 * Splits a URL into its parts and writes them back as text. Url::parse works from the outside in:
 * it checks the bytes, takes the scheme, cuts off fragment and query, then divides the authority
 * into user information, host and port, and what remains is the path. Parts are stored as written,
 * still percent-encoded, apart from the lower-cased scheme and the numeric port; percent_decode is
 * a separate step for the caller. text() and masked() both build their result through
 * with_user_info and differ in what they put before the "@".
 */
#include "jaskar/delivery/url.h"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

#include "commons/ascii.h"

namespace jaskar {
namespace {

using commons::Err;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit, which percent_decode uses to leave the sequence
// alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

commons::Result<Url, std::string> Url::parse(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
        // test below would refuse them as control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte == 0x7F) return Err{fmt::format("a space or control character at byte {}", i)};
    }
    Url url;
    const std::size_t colon = text.find(':');
    // Empty text has no colon and stops at the first condition, so text[0] is not read.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return Err{std::string("no scheme")};
    for (const char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return Err{std::string("an invalid character in the scheme")};
        url.scheme_.push_back(commons::ascii_lower(c));
    }
    std::string_view rest = text.substr(colon + 1);
    // The fragment goes first and is dropped: in "ipp:/a#b?c" the "?" belongs to it, so the path
    // is "/a" and there is no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        url.has_authority_ = true;
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" ends the user information, the first ":" inside it ends the user: "u:p@q@h"
        // gives user "u", password "p@q" and host "h".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            const std::size_t separator = info.find(':');
            url.user_ = std::string(info.substr(0, separator));
            if (separator != std::string_view::npos) url.password_ = std::string(info.substr(separator + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view port;
        // Brackets are handled first because the address itself contains colons: "[::1]:631" gives
        // host "[::1]", brackets kept, and port "631".
        if (authority.starts_with('[')) {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return Err{std::string("an IPv6 address without its \"]\"")};
            const std::string literal(authority.substr(1, close - 1));
            in6_addr ignored{};
            if (::inet_pton(AF_INET6, literal.c_str(), &ignored) != 1)
                return Err{fmt::format("an invalid IPv6 address [{}]", literal)};
            url.host_ = std::string(authority.substr(0, close + 1));
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty() && !after.starts_with(':')) return Err{std::string("text after the IPv6 address")};
            if (!after.empty()) port = after.substr(1);
        } else {
            // Splits at the first colon, so "a:b:1" leaves "b:1" as the port, which is refused
            // below.
            const std::size_t separator = authority.find(':');
            url.host_ = std::string(authority.substr(0, separator));
            if (separator != std::string_view::npos) port = authority.substr(separator + 1);
            if (url.host_.find(']') != std::string::npos) return Err{std::string("a bracket in the host")};
        }
        // An empty port, as in "host:", counts as none. Otherwise the whole text must be a number
        // up to 65535: "631x" fails on the end pointer, "65536" on the range.
        if (!port.empty()) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc{} || end != port.data() + port.size() || value > 65535 || !is_digit(port[0]))
                return Err{fmt::format("an invalid port \"{}\"", port)};
            url.port_ = static_cast<std::uint16_t>(value);
        }
    }
    url.path_ = std::string(rest);
    return url;
}

// Turns "[::1]" into "::1". The view points into this Url and must not outlive it.
std::string_view Url::connect_host() const noexcept {
    std::string_view host = host_;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// No user information and an empty one differ: the first writes no "@", the second writes a bare
// one.
std::string Url::with_user_info(std::optional<std::string_view> user_info) const {
    std::string out = scheme_ + ":";
    if (has_authority_) {
        out += "//";
        if (user_info) {
            out += *user_info;
            out += '@';
        }
        out += host_;
        if (port_) out += fmt::format(":{}", *port_);
    }
    out += path_;
    if (query_) out += "?" + *query_;
    return out;
}

// May differ from the parsed text: the fragment is gone, the scheme is in lower case, and a port
// "0631" comes back as "631".
std::string Url::text() const {
    if (!user_) return with_user_info(std::nullopt);
    const std::string info = password_ ? *user_ + ":" + *password_ : *user_;
    return with_user_info(info);
}

std::string Url::masked() const {
    return with_user_info(user_ ? std::optional<std::string_view>("***") : std::nullopt);
}

Url Url::rebased(std::string scheme, std::optional<std::uint16_t> port) const {
    Url out = *this;
    out.scheme_ = std::move(scheme);
    out.port_ = port;
    return out;
}

// Decodes in a single pass: "%41" becomes 4 * 16 + 1 = 65, "A", while "%2541" becomes "%41" and
// stays so. Incomplete or invalid sequences such as "%4" or "%zz" are copied unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace jaskar
