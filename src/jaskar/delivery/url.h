// Printer URLs (RFC 3986): the destinations of job delivery, as the output ports name them.
//
//     auto url = jaskar::Url::parse("LPD://alice@printer:515//q%20a/");
//     url->scheme();                         // "lpd" (lower-cased)
//     url->host();                           // "printer"
//     url->port();                           // 515, none when the URL names none
//     url->path();                           // "//q%20a/", as written
//     jaskar::percent_decode(url->path());   // "//q a/"
//     url->masked();                         // "lpd://***@printer:515//q%20a/", for log lines
//
// The parser keeps the parts as written (percent-encoded) and judges only the form: a scheme, no
// space or control character anywhere, a port of at most 65535, an IPv6 literal that is one. A URL with
// "//" has an authority (user information, host, port); one without has none and no host. The
// fragment is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result.h"

namespace jaskar {

class Url {
public:
    // Why the text is not a URL: "no scheme", "a space or control character at byte 12" ...
    static commons::Result<Url, std::string> parse(std::string_view text);

    const std::string& scheme() const noexcept { return scheme_; }
    bool has_authority() const noexcept { return has_authority_; }
    // The user name of the user information, percent-encoded; none when the URL has no "@".
    const std::optional<std::string>& user() const noexcept { return user_; }
    // The host as written, an IPv6 literal with its brackets; empty when the URL has none.
    const std::string& host() const noexcept { return host_; }
    // The host to connect to: an IPv6 literal without its brackets.
    std::string_view connect_host() const noexcept;
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    const std::string& path() const noexcept { return path_; }
    const std::optional<std::string>& query() const noexcept { return query_; }

    // The URL again, without its fragment: scheme, "//" and authority when it has one, path, query.
    std::string text() const;
    // The same with the user information, password included, replaced by "***": the form for log lines.
    std::string masked() const;
    // The same URL with another scheme and port (none: no port).
    Url rebased(std::string scheme, std::optional<std::uint16_t> port) const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    std::string with_user_info(std::optional<std::string_view> user_info) const;

    std::string scheme_;
    bool has_authority_ = false;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
};

// The bytes a percent-encoded text stands for; a "%" not followed by two hexadecimal digits stays as it is.
// The result may be any bytes, not only UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace jaskar
