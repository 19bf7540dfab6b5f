// Logging set-up of both programs: where the records of commons/log.h go.
//
// A program calls init() once, early. When a logging configuration file exists it replaces the
// built-in set-up (format: docs/logging.md); otherwise the built-in set-up is a console appender,
// present only when standard output or standard error is a terminal, and a rolling file
// <logs_dir>/<program>.log rolled into <program>.0.log ... <program>.9.log, both behind the
// program's module filter, at the level of the environment variable when it holds exactly a level
// name, else the configured one. The program-specific parts are the Settings.
//
// The service:
//
//     commons::logging::hold_early_records();          // first thing of the run command
//     ...
//     (void)commons::logging::init({
//         .program = "vortad",
//         .logs_dir = commons::logging::logs_dir(data_location),
//         .config_file = data_location / commons::logging::kConfigFileName,
//         .level_variable = std::string(commons::logging::kLevelVariable),
//         .configured_level = configured_level,
//         .modules = commons::logging::service_modules(),
//     });
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/log.h"
#include "commons/result.h"

namespace commons::logging {

// The log-level variable read by both programs.
inline constexpr std::string_view kLevelVariable = "VORTA_LOG";
// The service's logging configuration file, in its data directory.
inline constexpr std::string_view kConfigFileName = "logging.yaml";

inline constexpr std::string_view kConsolePattern = "{d(%H:%M:%S%.3f)} {([{l}]):7.7} {M:40} - {m}{n}";
inline constexpr std::string_view kFilePattern = "{([{l}]):7.7} {d(%Y-%m-%d %H:%M:%S%.3f)} {{{I:5}}} {M:40} - {m}{n}";
inline constexpr std::uint64_t kRollSize = 1'000'000;
inline constexpr std::uint32_t kArchives = 10;

// The service's own modules; records of any other first target component are dropped.
inline constexpr std::array<std::string_view, 13> kServiceModules = {
    "zepmorvik", "clientapp", "morvik", "commons", "zepapi", "zepchannel", "domain",
    "voskel",    "platform",  "oauth2", "zepipc",  "jaskar", "pjl",
};
std::vector<std::string> service_modules();

// <data-location>/logs
std::filesystem::path logs_dir(const std::filesystem::path& data_location);

// The level the variable holds when it is set and is exactly a level name in any ASCII case; a
// directive list ("info,morvik=trace") or any other word is no level.
std::optional<log::Level> level_from_environment(std::string_view variable);

struct Settings {
    std::string program;                // base name of the log files
    std::filesystem::path logs_dir;     // where <program>.log and its archives live
    std::filesystem::path config_file;  // the logging configuration file; empty for none
    std::string level_variable;         // environment variable that may override the level; empty: none
    log::Level configured_level = log::Level::Debug;
    std::optional<std::vector<std::string>> modules;  // module filter of the built-in appenders; none: all pass
    bool console = true;                              // build the console appender (on a terminal only)
    bool file = true;                                 // build the rolling file appender
    std::optional<std::uint32_t> file_mode{};         // permission bits of the log files; none: 0666 less umask
};

struct SetupError {
    std::string message;
    bool already_installed = false;  // a logger was installed before; it stays
};

// Installs the process-wide logger once. On failure the logger installed before stays (the
// built-in standard-error one when nothing else was) and the error says why; a second call after a
// success fails and changes nothing. A logging configuration file that cannot be used (unreadable,
// malformed, not owned by this process's user or writable by others) gives the built-in set-up and
// a warning record that says why.
Result<void, SetupError> init(const Settings& settings);

// From now until init(), records of every level are kept (up to a bound) instead of written, and
// init() writes them through the new logger, so what the program logs before its configuration is
// known is not lost. If init() fails they go to the logger that was installed before.
void hold_early_records();

class Logger;

// The built-in set-up as a logger, without installing it; a console appender is made when the settings
// ask for one and terminal says standard output or standard error is one. Fails, building nothing, when the file appender cannot be set up.
Result<std::shared_ptr<Logger>, SetupError> build_builtin(const Settings& settings, bool terminal);

// Standard output or standard error is a terminal.
bool attached_to_terminal() noexcept;

}  // namespace commons::logging
