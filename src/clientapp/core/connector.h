// The REST connector of the configured print server.
#pragma once

#include <optional>
#include <string>

#include "clientapp/core/config.h"
#include "zepapi/connector.h"

namespace zepmorvik::config {

// The server at primary-address with the configured API key and account domain, certificate validation as
// accept-invalid-certs says, and the bearer token when one is given. Reads the current configuration.
zepapi::Connector client_connector(std::optional<std::string> token);
zepapi::Connector client_connector(const CoreConfiguration& config, std::optional<std::string> token);

}  // namespace zepmorvik::config
