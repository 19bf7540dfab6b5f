// Sign-ins while the print server is unreachable. After a user signed in online, the authentication query
// files the user in the offline cache under the key the offline look-up uses, and for a password or a card
// PIN a salted verifier of the secret beside it (never the secret). Offline, the proxy's answer to an
// authentication work item checks the presented credentials against what was filed:
//
//     credentials                     verifier on file         no verifier on file
//     password, card with PIN         user if the secret       no user
//                                     matches, else no user
//     card alone, short id, e-mail,   no user (the secret      the cached user
//     unknown kind                    on file is required)
//     user name                       the cached user          the cached user
//     ID token                        no user: a token cannot be checked offline, and none is ever filed
//
// A bare user name is the service's own look-up of a user it serves (the user of a job's or a printer
// synchronisation's session, a rule's user), which the print server answers with the user whatever way the user
// signs in; it proves nothing, so no secret is asked of it. A password's verifier is filed under the same key as
// the user (the user name is a password's identifying text), and still guards every password sign-in.
//
//     co_await offline_signin::remember(account.id, credentials, user);   // after a successful online sign-in
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "domain/model/accounts.h"
#include "domain/model/credentials.h"
#include "domain/model/ids.h"
#include "zepchannel/error.h"

namespace morvik::actor::offline_signin {

// "42/ada": the decimal account id, "/" and the credentials' identifying text (the user name, card id,
// short id, address ...). Users are filed and looked up under it.
std::string user_key(domain::AccountId account, const domain::LoginCredentials& credentials);

// Files the user that the credentials signed in online, and for a password or PIN the verifier of its secret
// (made on the blocking pool; filed before the user, so that the user is never on file without the check
// its secret asks for). ID-token sign-ins file nothing. Returns once both are handed to the offline cache.
boost::asio::awaitable<void> remember(domain::AccountId account, domain::LoginCredentials credentials,
                                      domain::User user);

// The offline check or look-up above, logged "Looking up for user <key> in offline cache" (the token of an ID-token
// sign-in shown as "***"). SendError when the offline cache cannot be reached; OfflineError when it fails.
boost::asio::awaitable<commons::Result<std::optional<domain::User>, zepchannel::ChannelError>> check(
    domain::AccountId account, domain::LoginCredentials credentials);

}  // namespace morvik::actor::offline_signin
