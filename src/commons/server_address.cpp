/*
 * Checks that a text is a bare host name or IP address, formats it for a URL, and compares a
 * gateway with the configured server. server_address_error() looks for forbidden characters first,
 * then tries the IPv6 and host name forms. gateway_refusal() builds on that check and compares
 * both sides through host_key().
 */
#include "commons/server_address.h"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include "commons/ascii.h"

namespace commons {
namespace {

bool is_ipv6(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Dotted IPv4 addresses pass here too, as their labels are digits. Only one final dot is dropped,
// so "a.." still ends in an empty label and fails.
bool is_host_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        // Without a further dot, find() gives npos and min() turns it into the end of the name,
        // which makes this the last label.
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!is_label_char(c)) return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}

// The characters that would move the rest of the text out of the URL's host.
std::optional<std::string> forbidden(std::string_view text) {
    for (char c : text) {
        // A plain char may be negative, which would make every byte from 0x80 up look like a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') return fmt::format("'{}'", c);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return "white space";
        if (byte < 0x20 || byte == 0x7F) return "a control character";
    }
    return std::nullopt;
}

// A host as compared: lower case, without the final dot of a fully qualified name or an IPv6 address's
// brackets.
std::string host_key(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return ascii_lower(host);
}

}  // namespace

std::optional<std::string> server_address_error(std::string_view text) {
    if (text.empty()) return std::string("no host name or address");
    if (auto what = forbidden(text)) return fmt::format("not a host name or address: {} is not allowed", *what);
    if (is_ipv6(text) || is_host_name(text)) return std::nullopt;
    // A colon gets this far only when the text is no IPv6 address, as in "print.example.com:7300".
    if (text.find(':') != std::string_view::npos)
        return std::string("not a host name or address: the port is a setting of its own");
    return std::string("not a host name or address");
}

std::string url_host(std::string_view address) {
    // An address already in brackets is left alone, so "[::1]" does not get a second pair.
    if (!address.starts_with('[') && address.find(':') != std::string_view::npos && is_ipv6(address))
        return fmt::format("[{}]", address);
    return std::string(address);
}

std::optional<std::string> gateway_refusal(std::string_view primary_address, std::string_view gateway) {
    if (auto error = server_address_error(gateway))
        return fmt::format("The gateway address is not a server address: {}", *error);
    // The keys are compared as text without any name lookup: "Print.Example.com." matches
    // "print.example.com", but a host name never matches its IP address.
    if (primary_address.empty() || host_key(gateway) != host_key(primary_address))
        return std::string("The gateway address is not the configured print server");
    return std::nullopt;
}

}  // namespace commons
