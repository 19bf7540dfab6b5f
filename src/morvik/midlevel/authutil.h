// Signing a user of an account in against the account's identity providers, and the provider look-ups.
//
//     auto user = co_await authutil::authenticate(context, account, credentials, std::nullopt);
//     // Result<optional<User>, MidLevelError>: the user the first service authenticated, none when no
//     // service did; an error when the provider list could not be read, or when no service answered at all
//     // and one could not be reached (the channel's error, which may pass)
//
// authenticate fetches the account's providers, keeps the ones that can apply to the credentials (active;
// the requested provider when one is named; for an ID token the client-side kinds only; a provider other
// than Local only when it serves the domain of an "@" user name; a negative id, the offline provider,
// always), orders them by id and then priority, and hands an authentication work item to each provider's
// services in turn. Each attempt that reaches a service is reported to the audit log (the intent, then the
// result) under the credentials' identifying text, never a secret or a token. A service that cannot be
// reached or answers the wrong kind skips to the next service; one that answers without a user skips to
// the next provider.
//
// After a sign-in that a server service (not the offline provider) accepted, the user is filed in the offline
// cache under the credentials' key, and for a password or PIN a salted verifier of the secret beside it
// (never the secret), so that the same sign-in can be checked while the server is unreachable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/model/accounts.h"
#include "domain/model/credentials.h"
#include "domain/model/entities.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::authutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::authutil";

template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, MidLevelError>>;
using EventContextPtr = std::shared_ptr<const domain::EventContext>;

Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                 domain::LoginCredentials credentials,
                                                 std::optional<domain::ProviderId> provider_id);

// Every provider of the account, in the server's order.
Answer<std::vector<domain::AuthProvider>> get_auth_providers(EventContextPtr context, domain::AccountId account_id);

// The last provider of the server's answer for the domain; none when it names none.
Answer<std::optional<domain::AuthProvider>> find_auth_provider_by_domain(EventContextPtr context,
                                                                         domain::AccountId account_id,
                                                                         std::string domain_name);

// The providers authenticate tries for these credentials, in the order it tries them.
std::vector<domain::AuthProvider> providers_to_try(std::vector<domain::AuthProvider> providers,
                                                   const domain::LoginCredentials& credentials,
                                                   std::optional<domain::ProviderId> provider_id);

// The requester the audit events of an attempt name: the credentials' identifying text (empty for an ID
// token), the account's last domain name (empty when it has none) and the kind's requesting-user type.
domain::UnauthenticatedRequest audit_requester(const domain::Account& account,
                                               const domain::LoginCredentials& credentials);

}  // namespace morvik::midlevel::authutil
