/*
 * Names the web-port file and turns a port into its text and back: parse_web_port reads what
 * web_port_text writes.
 */
#include "platform/unix/web_port_file.h"

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace platform::unix {

std::filesystem::path web_port_file(const std::filesystem::path& data_location) {
    return data_location / kWebPortFileName;
}

std::string web_port_text(std::uint16_t port) {
    return fmt::format("{}\n", port);
}

std::optional<std::uint16_t> parse_web_port(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    const char* const end = text.data() + text.size();
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The wider unsigned lets 65536 be seen and refused; "7311\n\n" fails because one newline is
    // left after the digits.
    if (error != std::errc() || stop != end || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace platform::unix
