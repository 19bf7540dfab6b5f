// The account questions the service asks the print server: the account of a domain name or an id, the
// real account behind a container node, an account's encryption key, a generated user detail (one-time
// password, short id) and whether an account wants its stored documents encrypted.
//
//     auto account = co_await accountutil::find_account_by_domain("example.com");
//     // Result<optional<Account>, MidLevelError>: the last account of the answer, none when it has none
//     auto wanted = co_await accountutil::find_account(domain::AccountId(5));
//     // Result<StorageEncryption, MidLevelError>; the accounts seen are filed in the offline cache
//
// Each operation sends one request through channelutil, with the caller's event context where it takes
// one (a null context: a fresh one of this client) and a fresh one elsewhere, and checks the kind of
// the answer: an answer of another kind is logged "Invalid response!" and is InvalidResponse; errors of
// the request path come back unchanged. Whether the server or the offline cache answered is the remoting
// proxy's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/model/accounts.h"
#include "domain/model/ids.h"
#include "morvik/docstorage/queries.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::accountutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::accountutil";

template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, MidLevelError>>;

using docstorage::StorageEncryption;

Answer<std::optional<domain::Account>> find_account_by_domain(std::string domain_name);
Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr context, domain::AccountId account_id);
// The object-tree method "findAccountForNode" with the node id as its one 64-bit argument.
Answer<std::optional<domain::Account>> find_account_for_node(domain::NodeId node_id);
Answer<std::optional<domain::EncryptionKey>> get_encryption_key(domain::AccountId account_id,
                                                                std::optional<domain::KeyId> key_id);

// What the server generates a user detail from; the request always asks the server to store the value.
struct UserDetailSpec {
    domain::User user;
    domain::UserDetailType detail_type = domain::UserDetailType::FullName;
    bool unique = false;
    std::int32_t max_length = 0;
    char32_t from_char = 0;
    char32_t to_char = 0;
};
Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr context, UserDetailSpec spec);

// Whether the account asks for encrypted document storage. The account is filed under its id; a container
// account is resolved to the real account behind its node, which is filed under "node-<node id>" and under
// its own id, and whose settings then decide. No account, or settings that cannot be read, is Unknown
// (which the document store stores encrypted), never Plain.
Answer<StorageEncryption> find_account(domain::AccountId account_id);

// The document store's account questions over these queries; errors as their display texts.
std::shared_ptr<docstorage::AccountQueries> document_store_queries();

}  // namespace morvik::midlevel::accountutil
