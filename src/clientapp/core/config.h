// The service configuration: the [core] table of the TOML file named by --config, its defaults, and the
// one read-only copy the running process shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commons/log.h"
#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/helpers.h"
#include "zepapi/connector.h"

namespace zepmorvik::config {

enum class OperationMode : std::uint8_t { Channel = 0, Api = 1 };
// The local print queues' port type is the domain's: one parser and one text form for both.
using PrinterPortType = domain::PrinterPortType;

// Command-line and banner forms: "channel", "api" / "zep", "ipp".
std::string_view to_string(OperationMode mode) noexcept;
inline std::string_view to_string(PrinterPortType type) noexcept {
    return type.text();
}

// The text lower-cased, then exactly "channel" or "api"; otherwise the error "Invalid operation mode".
commons::Result<OperationMode, std::string_view> parse_operation_mode(std::string_view text);
// The text lower-cased, then exactly "zep" or "ipp"; otherwise the error "Unsupported port type".
inline commons::Result<PrinterPortType, std::string_view> parse_port_type(std::string_view text) {
    return PrinterPortType::parse(text);
}

// Built-in defaults shared by every installation.
inline constexpr std::uint16_t kDefaultPrimaryPort = 2560;
inline constexpr std::string_view kDefaultKeystorePassword = "plumwick";
// The account of its own that render children run as, which `vortad register` and `install` create.
inline constexpr std::string_view kDefaultRenderUser = "_vortarender";
inline constexpr std::uint32_t kDefaultRenderTimeLimit = 600;     // seconds
inline constexpr std::uint32_t kDefaultRenderTimePerMib = 30;     // seconds
inline constexpr std::uint32_t kDefaultRenderMemoryLimit = 4096;  // MiB
// The largest file a download from the print server may grow to: far above real documents, and a bound on
// what a server that never ends a transfer can write into the data location.
inline constexpr std::uint64_t kDefaultDownloadSizeLimit = std::uint64_t{2} << 30;

// Member initialisers are the file defaults; defaults() adds the default data directory and a random
// install-id.
struct CoreConfiguration {
    // File keys, in the order the file lists them.
    std::string primary_address;
    std::uint16_t primary_port = kDefaultPrimaryPort;
    std::string account_domain;
    std::optional<commons::Uuid> uuid;
    std::filesystem::path data_location;  // empty stands for the default data directory
    OperationMode operation_mode = OperationMode::Channel;
    commons::log::Level log_level = commons::log::Level::Debug;
    std::string api_key{zepapi::default_api_key()};  // a deployment setting of the REST client
    std::optional<std::filesystem::path> keystore;
    std::string keystore_password{kDefaultKeystorePassword};  // plain, or protected "ENC:" text
    std::optional<std::string> identity_alias;
    PrinterPortType port_type = PrinterPortType::Zep;
    commons::Uuid install_id;
    bool accept_invalid_certs = false;
    // The directories, absolute, that output ports with a "file:" URL may write jobs into; none by default,
    // which refuses every file destination.
    std::vector<std::filesystem::path> file_output_directories;
    // The public Ed25519 key (64 hexadecimal digits) whose signatures make the apps' sessions genuine; none
    // built in, and without it every session an app sends is refused. Checked where it is used.
    std::optional<std::string> session_verifying_key;
    // The largest document a print job may have, and the free space (bytes) a job must leave on the data
    // location's disk; absent, the print intake's defaults (2 GiB, 256 MiB).
    std::optional<std::uint64_t> max_job_size;
    std::optional<std::uint64_t> min_free_space;
    // The render child, which parses and converts each job: the user it renders as when the service is root
    // (an account of its own: a root service refuses root and nobody, and one that does not exist, at its
    // start), and its limits. A job's time limit grows with its document: render-time-limit seconds, and
    // render-time-per-mib seconds more for each MiB (begun) of the document.
    std::string render_user{kDefaultRenderUser};
    std::uint32_t render_time_limit = kDefaultRenderTimeLimit;
    std::uint32_t render_time_per_mib = kDefaultRenderTimePerMib;
    std::uint32_t render_memory_limit = kDefaultRenderMemoryLimit;  // MiB of address space
    // The download limit in bytes (download-size-limit); the file holds it only when it is not the default.
    std::uint64_t download_size_limit = kDefaultDownloadSizeLimit;

    // Run-time settings: only the run command sets them, and the file never holds them.
    std::optional<std::uint16_t> web_port;
    std::optional<std::string> ipc_path;
    bool injector = false;

    // Every default, the run-time settings empty and a new random install-id.
    static CoreConfiguration defaults();

    friend bool operator==(const CoreConfiguration&, const CoreConfiguration&) = default;
};

struct ConfigError {
    enum class Kind : std::uint8_t {
        NotFound,     // the file does not exist
        Io,           // it cannot be read or written
        Parse,        // not UTF-8, not TOML, or not the configuration record
        InvalidData,  // a value that cannot be written (text that is not UTF-8)
    };
    Kind kind;
    std::string message;   // what went wrong, with the path
    std::error_code code;  // the system error for NotFound and Io, EILSEQ for InvalidData
};

struct ZepConfig {
    CoreConfiguration core;

    // Reads and checks the whole file; nothing of it is used when any part is wrong.
    static commons::Result<ZepConfig, ConfigError> load(const std::filesystem::path& path);
    // The file text: "[core]" and one line per key in the file's order.
    std::string to_toml() const;
    // Writes the file without ever leaving it half written: a new file in the same directory replaces the old
    // one (mode 0600, it holds secrets; see write_file_replacing for an existing file).
    commons::Result<void, ConfigError> save(const std::filesystem::path& path) const;

    friend bool operator==(const ZepConfig&, const ZepConfig&) = default;
};

// The shared configuration of the process. Core initialisation installs it; a read before that fixes the
// defaults for the rest of the process.
std::shared_ptr<const CoreConfiguration> current();

// "/Library/vortad"
const std::filesystem::path& default_data_dir();
inline const std::filesystem::path& default_data_location() {
    return default_data_dir();
}

// "uuid" inside the data directory: the client identifier of the last successful registration.
std::filesystem::path registered_uuid_path(const std::filesystem::path& data_dir);
// Writes the configuration's client identifier there, replacing the file.
commons::Result<void, std::error_code> write_registered_uuid(const CoreConfiguration& config);

// Writes a file in full or not at all: a temporary file in the same directory, synced and renamed over
// the path (over the target of a symbolic link when the path is one). A new file gets `mode`; a file that
// is replaced keeps its owner and group, and its mode when that grants nothing `mode` does not. When the
// owner cannot be kept (a user may not give a file away), nothing is written and the error says why.
std::error_code write_file_replacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

}  // namespace zepmorvik::config
