/*
 * Describes the program's commands and options in constant tables, lets the shared engine match
 * the arguments against them, and converts the resulting text into one typed record per command.
 * The check functions named in the tables run inside the engine, before build() sees a value. That
 * order matters, because build() and its helpers dereference parse results without testing them
 * again. parse() returns either the finished record or the engine's Exit.
 */
#include "clientapp/core/cli.h"

#include <utility>

#include "commons/cli/options.h"
#include "commons/server_address.h"

namespace zepmorvik::cli {
namespace {
namespace fs = std::filesystem;
using commons::cli::Kind;
using commons::cli::OptionDef;

// Accepts plain decimal digits only, so a sign, a space or an empty text gives nullopt. Leading
// zeros pass: "0080" is 80. Port 0 is a valid result, distinct from nullopt.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit keeps the value from overflowing, however long the text: it is
        // at most 65535 before a step, so at most 655359 after it. "65536" passes as 6553 and is
        // refused at the last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// ---- checks of the values the engine does not know

std::optional<std::string> check_port_type(std::string_view text) {
    // As in the other checks, nullopt means the value is accepted and a string is the reason it is
    // not.
    if (auto parsed = config::parse_port_type(text); !parsed) return std::string(parsed.error());
    return std::nullopt;
}

std::optional<std::string> check_operation_mode(std::string_view text) {
    if (auto parsed = config::parse_operation_mode(text); !parsed) return std::string(parsed.error());
    return std::nullopt;
}

// Only run uses this check. The uuid of register goes unchecked, since it may also be the word
// 'machine'.
std::optional<std::string> check_uuid(std::string_view text) {
    if (!commons::Uuid::parse(text)) return std::string("not a UUID");
    return std::nullopt;
}

std::optional<std::string> check_address(std::string_view text) {
    return commons::server_address_error(text);
}

// Uses the same parser as port(), so a text that passes here also converts there.
std::optional<std::string> check_port(std::string_view text) {
    if (!parse_port(text)) return std::string("expected a number from 0 to 65535");
    return std::nullopt;
}

// The first column is the id under which build() looks the value up, so the two must change
// together. Short letters belong to one command only: -p is the port type here, the server port in
// run and the password in install.
constexpr OptionDef kRegisterOptions[] = {
    {"uuid", 'u', "uuid", "UUID", Kind::Text,
     "UUID of the client service. Special value of 'machine' means use machine UUID [default: random UUID]"},
    {"account_domain", 'a', "account-domain", "ACCOUNT_DOMAIN", Kind::Text, "Domain name of the target account"},
    {"config_file", 'c', "config", "CONFIG_FILE", Kind::Path, "Config file to read and write parameters"},
    {"host_name", 'n', "host-name", "HOST_NAME", Kind::Text, "Host name of this computer [default: acquired from OS]"},
    {"identity", 't', "identity", "", Kind::Flag, "Acquire TLS identity from server"},
    {"port_type", 'p', "port-type", "PORT_TYPE", Kind::Text, "Printer port type: zep or ipp [default: zep]", {}, false,
     check_port_type},
    {"keystore", 'k', "keystore", "KEYSTORE", Kind::Path, "TLS keystore file"},
    {"password", 'w', "password", "PASSWORD", Kind::Text, "TLS keystore password"},
    {"alias", 'l', "alias", "ALIAS", Kind::Text, "Alias or subject pattern for system identity"},
    {"api_key", 'i', "api-key", "API_KEY", Kind::Text, "Custom API key"},
    {"data_location", 'd', "data-location", "DATA_LOCATION", Kind::Path, "Runtime data directory"},
    {"operation_mode", 'm', "operation-mode", "OPERATION_MODE", Kind::Text, "Operation mode, one of: channel, api",
     "channel", false, check_operation_mode},
    {"offline", 'o', "offline", "", Kind::Flag, "Offline mode: don't register client, only create configuration"},
    {"address", 'r', "address", "ADDRESS", Kind::Text, "Primary server address", {}, false, check_address},
    {"accept_invalid_certs", '\0', "accept-invalid-certs", "", Kind::Flag, "Disable certificate validation"},
    {"new_session_keys", '\0', "new-session-keys", "", Kind::Flag,
     "Make a new key pair for the apps' sessions, replacing the one there is"},
};

// The defaults named in these help texts are only text. The table supplies no value, so an option
// left out stays empty in RunCmd and whoever uses the record has to apply the default. The address
// has neither a short nor a long name, unlike in register, where it is -r.
constexpr OptionDef kRunOptions[] = {
    {"uuid", 'u', "uuid", "UUID", Kind::Text, "UUID of the client service", {}, false, check_uuid},
    {"service", 's', "service", "", Kind::Flag, "Run as a background service"},
    {"keystore", 'k', "keystore", "KEYSTORE", Kind::Path,
     "Keychain identity file in PKCS12 format [default: use system identity]"},
    {"password", 'w', "password", "PASSWORD", Kind::Text, "Keystore password [default: plumwick]"},
    {"alias", 'l', "alias", "ALIAS", Kind::Text, "Alias or subject pattern for system identity"},
    {"port", 'p', "port", "PORT", Kind::Text, "Primary server port [default: 2560]", {}, false, check_port},
    {"config_file", 'c', "config", "CONFIG_FILE", Kind::Path, "Config file to read parameters from"},
    {"data_location", 'd', "data-location", "DATA_LOCATION", Kind::Path, "Runtime data directory"},
    {"operation_mode", 'm', "operation-mode", "OPERATION_MODE", Kind::Text,
     "Operation mode, one of: channel, api [default: channel]", {}, false, check_operation_mode},
    {"web_port", 'e', "web-port", "WEB_PORT", Kind::Text, "Web port for command interface [default: 7311]", {}, false,
     check_port},
    {"ipc_path", 't', "ipc-path", "IPC_PATH", Kind::Text, "IPC path"},
    {"injector", 'i', "injector", "", Kind::Flag, "Run in injector mode"},
    {"address", '\0', "", "ADDRESS", Kind::Text, "Primary server address", {}, false, check_address},
};

// The true marks config_file as required, which build() relies on when it dereferences the path.
constexpr OptionDef kInstallOptions[] = {
    {"config_file", 'c', "config", "CONFIG_FILE", Kind::Path, "Config file to read parameters from", {}, true},
    {"user", 'u', "user", "USER", Kind::Text, "User account under which the service will run"},
    {"password", 'p', "password", "PASSWORD", Kind::Text, "Password for user account (Windows only)"},
};

// These names are compared as strings in build(). A command added here needs its own branch there,
// because a name that matches none ends as UninstallCmd.
constexpr commons::cli::CommandDef kCommands[] = {
    {"register", "Register client service on the primary server", kRegisterOptions},
    {"run", "Run client service", kRunOptions},
    {"install", "Install application as a system service", kInstallOptions},
    {"uninstall", "Uninstall system service", {}},
};

constexpr commons::cli::ProgramDef kProgram{kProgramName, kDescription, kVersion, kCommands};

// ---- records; the engine has checked every value, so each conversion succeeds

using commons::cli::Values;

// An option that was not given stays nullopt, so the record can tell it from an empty path.
std::optional<fs::path> path(const Values& v, std::string_view id) {
    if (auto text = v.text(id)) return fs::path(std::move(*text));
    return std::nullopt;
}

std::optional<std::uint16_t> port(const Values& v, std::string_view id) {
    if (auto text = v.text(id)) return parse_port(*text);
    return std::nullopt;
}

// The dereference holds because both tables that define operation_mode attach
// check_operation_mode, which runs the same parser. Dropping that check from a table would let a
// bad value reach this line.
std::optional<config::OperationMode> operation_mode(const Values& v) {
    if (auto text = v.text("operation_mode")) return *config::parse_operation_mode(*text);
    return std::nullopt;
}

// The designated initializers below have to follow the order in which the record's fields are
// declared, or the code does not compile.
ClientOpt build(std::string_view name, const Values& v) {
    if (name == "register") {
        std::optional<config::PrinterPortType> port_type;
        // Covered by check_port_type in the same way as the operation mode.
        if (auto text = v.text("port_type")) port_type = *config::parse_port_type(*text);
        return RegisterCmd{
            .uuid = v.text("uuid"),
            .account_domain = v.text("account_domain"),
            .config_file = path(v, "config_file"),
            .host_name = v.text("host_name"),
            .identity = v.has("identity"),
            .port_type = port_type,
            .keystore = path(v, "keystore"),
            .password = v.text("password"),
            .alias = v.text("alias"),
            .api_key = v.text("api_key"),
            .data_location = path(v, "data_location"),
            .operation_mode = operation_mode(v),
            .offline = v.has("offline"),
            .address = v.text("address"),
            .accept_invalid_certs = v.has("accept_invalid_certs"),
            .new_session_keys = v.has("new_session_keys"),
        };
    }
    // Here the uuid becomes a commons::Uuid, while register keeps it as text. stop_receiver has no
    // option behind it and starts empty.
    if (name == "run") {
        std::optional<commons::Uuid> uuid;
        if (auto text = v.text("uuid")) uuid = commons::Uuid::parse(*text);
        return RunCmd{
            .uuid = uuid,
            .service = v.has("service"),
            .keystore = path(v, "keystore"),
            .password = v.text("password"),
            .alias = v.text("alias"),
            .port = port(v, "port"),
            .config_file = path(v, "config_file"),
            .data_location = path(v, "data_location"),
            .operation_mode = operation_mode(v),
            .web_port = port(v, "web_port"),
            .ipc_path = v.text("ipc_path"),
            .injector = v.has("injector"),
            .address = v.text("address"),
            .stop_receiver = std::nullopt,
        };
    }
    if (name == "install") {
        return InstallCmd{
            .config_file = *path(v, "config_file"),
            .user = v.text("user"),
            .password = v.text("password"),
        };
    }
    // Reached for "uninstall", which has no options to carry over.
    return UninstallCmd{};
}

}  // namespace

std::variant<ClientOpt, Exit> parse(std::span<const std::string> args) {
    auto parsed = commons::cli::parse(kProgram, args);
    // Exit has to be ruled out first, since std::get below throws if the variant does not hold
    // Parsed.
    if (auto* exit = std::get_if<Exit>(&parsed)) return std::move(*exit);
    // Both names refer into parsed, which therefore has to outlive the call to build().
    const auto& [command, values] = std::get<commons::cli::Parsed>(parsed);
    return build(command->name, values);
}

}  // namespace zepmorvik::cli
