/*
 * Picks the app's options out of an argument list, one function per question. Each call makes its
 * own scan from the front and keeps nothing between calls, so the questions can be asked in any
 * order. The prefix options share first_with_prefix, while commands and the service flag are
 * compared whole.
 */
#include "zepclient/cli/cli.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zepclient::cli {
namespace {

using Kind = zepipc::model::IpcMessage::Kind;

std::optional<std::string> first_with_prefix(std::span<const std::string> args, std::string_view prefix) {
    for (const auto& arg : args)
        if (arg.starts_with(prefix)) return arg.substr(prefix.size());
    return std::nullopt;
}

// In the order each argument is compared with them.
constexpr std::array<std::pair<std::string_view, Kind>, 4> kCommands = {{
    {"login", Kind::Login},
    {"logout", Kind::Logout},
    {"kill", Kind::Kill},
    {"delete-printers", Kind::DeletePrinters},
}};

}  // namespace

std::optional<std::string> log_option(std::span<const std::string> args) {
    return first_with_prefix(args, "--log=");
}

std::optional<commons::log::Level> parse_level(std::string_view value) {
    return commons::log::parse_level(value);
}

std::optional<zepipc::model::IpcMessage> command_message(std::span<const std::string> args) {
    for (const auto& arg : args) {
        if (!arg.starts_with("--")) continue;
        // Only the two dashes are cut off and the whole remainder must match: "---login" leaves
        // "-login", which equals no name, so the scan goes on to the next argument.
        const std::string_view rest = std::string_view(arg).substr(2);
        for (const auto& [name, kind] : kCommands)
            if (rest == name) return zepipc::model::IpcMessage(kind);
    }
    return std::nullopt;
}

std::optional<std::string> locale_option(std::span<const std::string> args) {
    return first_with_prefix(args, "--locale=");
}

bool service_option(std::span<const std::string> args) {
    return std::find(args.begin(), args.end(), "--service") != args.end();
}

}  // namespace zepclient::cli
