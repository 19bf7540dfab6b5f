// What the document store needs of the server queries and of the offline cache, as small interfaces,
// so that those subsystems plug in here and tests hand in doubles.
//
// The account query is accountutil's storage-encryption question and the key query its
// get_encryption_key; the key cache is the offline cache's fire-and-forget filing of a key in its
// memory database. Their implementations live with those subsystems; errors are the display text of
// the query's own error (a MidLevelError), with why a later try may go through when it may.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/transient.h"
#include "domain/model/accounts.h"
#include "domain/model/ids.h"

namespace morvik::docstorage {

template <class T>
using QueryResult = commons::Result<T, commons::ErrorText>;

// What an account asks for its stored documents.
enum class StorageEncryption : std::uint8_t {
    Plain,      // its settings say storage_encryption false
    Encrypted,  // storage_encryption true
    Unknown,    // no such account, or its settings cannot be read or are incomplete: stored encrypted
};

class AccountQueries {
public:
    virtual ~AccountQueries() = default;

    virtual boost::asio::awaitable<QueryResult<StorageEncryption>> storage_encryption(domain::AccountId account) = 0;

    // The last key of the server's answer, none when it holds none. Without a key id: the account's
    // key to store with; with one: that key, to open a container that names it.
    virtual boost::asio::awaitable<QueryResult<std::optional<domain::EncryptionKey>>> encryption_key(
        domain::AccountId account, std::optional<domain::KeyId> key_id) = 0;
};

class KeyCache {
public:
    virtual ~KeyCache() = default;

    // Files the key as an encryption-key entry under `lookup_id` ("5/0", "5/17"), in memory only, so
    // that the key query can be answered while the server is unreachable. Never waits.
    virtual void file_key(std::string lookup_id, domain::EncryptionKey key) = 0;
};

struct Services {
    std::shared_ptr<AccountQueries> accounts;
    std::shared_ptr<KeyCache> keys;
};

}  // namespace morvik::docstorage
