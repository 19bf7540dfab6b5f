/*
 * Parses account configuration text with the shared JSON reader, instantiated for AccountConfig.
 */
#include "domain/json/account_config.h"

#include "commons/json/described.h"

namespace domain::json {

commons::json::ReadResult<AccountConfig> AccountConfig::read(std::string_view text) {
    return commons::json::read<AccountConfig>(text);
}

}  // namespace domain::json
