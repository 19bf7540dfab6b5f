/*
 * Builds the server connector in layers: host first, then API key and account domain, and last the
 * certificate setting and the moved-in token.
 */
#include "clientapp/core/connector.h"

#include <utility>

namespace zepmorvik::config {

zepapi::Connector client_connector(std::optional<std::string> token) {
    // The shared pointer from current() lives until this full expression ends, so the reference
    // stays valid during the call.
    return client_connector(*current(), std::move(token));
}

zepapi::Connector client_connector(const CoreConfiguration& config, std::optional<std::string> token) {
    auto connector = zepapi::set_account_domain(
        zepapi::set_api_key(zepapi::connector_for_host(config.primary_address), config.api_key), config.account_domain);
    connector.accept_invalid_certs = config.accept_invalid_certs;
    connector.token = std::move(token);
    return connector;
}

}  // namespace zepmorvik::config
