// The web port of the running service, in a small public file of its data location: how the print system's
// zepportmon backend (zepportmon/backend.h) finds the service's IPP endpoint.
//
// The web port is 7311 unless `run --web-port` (or WEB_PORT) names another; port 0 leaves the choice to the
// system. Each start of the service, once its web server listens, writes the port it listens on to
// <data-location>/web-port: the decimal port and a newline, mode 0644, replaced whole. The file's time is the
// time of that start. Nothing in it is secret; the data location is root's (0711), so the file is root's too.
// A stopped service leaves it: a port nothing listens on is a service away.
//
//     write_file_replacing(web_port_file(data_location), web_port_text(port), 0644);   // the service
//     parse_web_port("7311\n");                                                       // 7311
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::unix {

// The service's data location when its configuration names none.
inline constexpr std::string_view kDefaultDataLocation = "/Library/vortad";
inline constexpr std::string_view kWebPortFileName = "web-port";

// <data_location>/web-port
std::filesystem::path web_port_file(const std::filesystem::path& data_location);

// "<port>\n"
std::string web_port_text(std::uint16_t port);

// The port of such a text: decimal digits for 1 to 65535 and at most one "\n" after them; nothing else.
std::optional<std::uint16_t> parse_web_port(std::string_view text);

}  // namespace platform::unix
