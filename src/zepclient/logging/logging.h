// The app's logging set-up, on the engine the service uses (commons/logging): the same line layouts and
// rolling file, chosen by the app's own rules.
//
//   level:    the "--log=" level; else the level variable VORTA_LOG when it holds a bare level name; else off
//   console:  standard output, when a level was chosen and standard output or standard error is a terminal
//   file:     "<project dir>/logs/vortaclient.log" (relative "logs" without a project directory), only when
//             "--log=" chose the level (off included); rolled after the write that leaves it longer than
//             1,000,000 bytes into vortaclient.0.log (newest) … vortaclient.9.log; mode 0600, since the
//             app's records name its user's sign-ins
//   filter:   none: the records of every module pass
//
//     if (auto failed = zepclient::logging::init(cli::parse_level(cli::log_option(args).value_or(""))))
//         std::fprintf(stderr, "vortaclient: no log: %s\n", failed->c_str());
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commons/log.h"
#include "commons/logging/logging.h"

namespace zepclient::logging {

inline constexpr std::uint32_t kLogFileMode = 0600;

// The set-up the rules above give, before the terminal and the directory are looked at.
commons::logging::Settings settings_for(std::optional<commons::log::Level> option,
                                        std::optional<commons::log::Level> variable, std::filesystem::path logs_dir);

// "<project dir>/logs", or "logs" when the project directory is unknown.
std::filesystem::path logs_dir();

// Installs the app's logger once. On failure (the log file cannot be opened, a logger is already
// installed) the error says why and the app logs nothing from then on: no record reaches standard error.
std::optional<std::string> init(std::optional<commons::log::Level> level);

}  // namespace zepclient::logging
