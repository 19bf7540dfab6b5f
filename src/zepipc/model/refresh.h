// When the app refreshes the user's tokens.
#pragma once

#include <cstdint>

#include "zepipc/model/records.h"

namespace zepipc::model {

// Seconds until the next refresh: 95 % of the token's lifetime (lifetime - lifetime / 20). The
// lifetime is `expires_in`, unless the claims of the ID token (else of the access token) give
// exp - iat, or exp - nbf when iat is unusable. A lifetime that comes out negative (a negative
// `expires_in`, exp before iat) means refresh at once: 0. Logs each step at debug level.
std::uint64_t next_refresh_in(const Token& token);

}  // namespace zepipc::model
