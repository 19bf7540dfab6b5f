/*
 * Serialises the whole nested profile record through the shared JSON writer.
 */
#include "domain/json/user_profile_config.h"

#include "commons/json/described.h"

namespace domain::json {

std::string UserProfileConfig::to_json() const {
    return commons::json::to_json(*this);
}

}  // namespace domain::json
