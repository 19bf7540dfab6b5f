// The command line of vortad: four subcommands (register, run, install, uninstall), help and version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "clientapp/core/config.h"
#include "clientapp/core/stop_channel.h"
#include "commons/cli/options.h"
#include "commons/uuid.h"

namespace zepmorvik::cli {

inline constexpr std::string_view kProgramName = "vortad";
inline constexpr std::string_view kDescription = "VORTA Vizid client core service";
inline constexpr std::string_view kVersion = "3.36.0-release";
// Where `register` takes the API key when --api-key is not given: a program that runs it for a user (the
// app's service setup) passes the key so, out of the command line that every local user may read.
inline constexpr std::string_view kApiKeyVariable = "VORTA_API_KEY";

// Texts are valid UTF-8; paths are the operating system's bytes.
struct RegisterCmd {
    std::optional<std::string> uuid;  // a UUID or the word "machine"
    std::optional<std::string> account_domain;
    std::optional<std::filesystem::path> config_file;
    std::optional<std::string> host_name;
    bool identity = false;
    std::optional<config::PrinterPortType> port_type;
    std::optional<std::filesystem::path> keystore;
    std::optional<std::string> password;
    std::optional<std::string> alias;
    std::optional<std::string> api_key;
    std::optional<std::filesystem::path> data_location;
    std::optional<config::OperationMode> operation_mode;  // always set: the option defaults to channel
    bool offline = false;
    std::optional<std::string> address;
    bool accept_invalid_certs = false;
    // A new session key pair replaces the one there is (see clientapp/program/session_keys.h).
    bool new_session_keys = false;
};

struct RunCmd {
    std::optional<commons::Uuid> uuid;
    bool service = false;
    std::optional<std::filesystem::path> keystore;
    std::optional<std::string> password;
    std::optional<std::string> alias;
    std::optional<std::uint16_t> port;
    std::optional<std::filesystem::path> config_file;
    std::optional<std::filesystem::path> data_location;
    std::optional<config::OperationMode> operation_mode;
    std::optional<std::uint16_t> web_port;
    std::optional<std::string> ipc_path;
    bool injector = false;
    std::optional<std::string> address;
    // Not parsed: the receiving end of the stop channel in service mode.
    std::optional<StopReceiver> stop_receiver;
};

struct InstallCmd {
    std::filesystem::path config_file;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

struct UninstallCmd {};

using ClientOpt = std::variant<RegisterCmd, RunCmd, InstallCmd, UninstallCmd>;

// The parser ended the program itself: help, version or a usage error.
using Exit = commons::cli::Exit;

// args[0] is the program path; usage lines name the program by its file name.
std::variant<ClientOpt, Exit> parse(std::span<const std::string> args);

}  // namespace zepmorvik::cli
