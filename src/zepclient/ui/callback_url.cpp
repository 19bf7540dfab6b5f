#include "zepclient/ui/callback_url.h"

#include <charconv>

#include "commons/ascii.h"

namespace zepclient::ui {
std::optional<UrlParts> url_parts(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    parts.scheme = commons::ascii_lower(url.substr(0, colon));
    if (parts.scheme == "http")
        parts.port = 80;
    else if (parts.scheme == "https")
        parts.port = 443;
    else
        return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    const auto end_of_authority = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end_of_authority);
    rest = end_of_authority == std::string_view::npos ? std::string_view() : rest.substr(end_of_authority);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto at = authority.rfind(':'); at != std::string_view::npos) {
        host = authority.substr(0, at);
        port = authority.substr(at + 1);
    }
    if (host.empty()) return std::nullopt;
    parts.host = commons::ascii_lower(host);
    if (!port.empty()) {
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return std::nullopt;
        parts.port = value;
    }
    // One construction from a view: GCC 12 warns falsely (-Wrestrict) on a literal assigned over the string.
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    parts.path = std::string(path.empty() ? std::string_view("/") : path);
    return parts;
}

bool is_callback_url(std::string_view page, std::string_view callback) {
    const auto expected = url_parts(callback);
    if (!expected) return false;
    const auto loaded = url_parts(page);
    return loaded && *loaded == *expected;
}

}  // namespace zepclient::ui
