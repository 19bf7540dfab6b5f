/*
 * Queries accounts, encryption keys and generated users over the channel, and tells whether an
 * account's documents are to be stored encrypted. The single queries follow one path: build the
 * request, send it through channelutil, and let take_last reduce the reply to one optional item.
 * find_account combines two of them: it reads the account, files it in the offline cache, follows
 * a container to the account of its node, and reads the storage setting of whichever account it
 * ends with. DocumentStoreQueries hands that answer and the keys to the document store.
 */
#include "morvik/midlevel/accountutil.h"

#include <utility>
#include <vector>

#include "commons/log.h"
#include "domain/json/account_config.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/query_support.h"

namespace morvik::midlevel::accountutil {

namespace asio = boost::asio;
namespace request = domain::midlevel_request;
namespace response = domain::midlevel_response;
using support::fresh_context;
using support::take_last;

namespace {

// GCC 12 mishandles temporaries inside co_await expressions: every argument below is a named local.
asio::awaitable<support::QueryResult<domain::MidLevelResponse>> ask(EventContextPtr context,
                                                                    domain::MidLevelRequest request) {
    auto answer = co_await channelutil::request(std::move(context), std::move(request));
    co_return answer;
}

template <class Type>
domain::MidLevelRequest midlevel(Type type) {
    return domain::MidLevelRequest{domain::MidLevelRequestType(std::move(type)), std::nullopt};
}

// Copies the account, so the caller can go on using it. Nothing is awaited or reported back, so
// the look-up neither waits for the filing nor learns how it went.
void file_account(std::string lookup_id, const domain::Account& account) {
    actor::offlinecache::file_object(std::move(lookup_id), actor::offlinecache::CacheObject(account));
}

std::string id_text(domain::AccountId id) { return std::to_string(id.value); }

}  // namespace

Answer<std::optional<domain::Account>> find_account_by_domain(std::string domain_name) {
    auto sent = midlevel(request::FindAccountByDomainName{std::move(domain_name)});
    auto context = fresh_context();
    auto answer = co_await ask(std::move(context), std::move(sent));
    co_return take_last<response::Accounts>(std::move(answer), &response::Accounts::accounts, kLogTarget);
}

Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr context, domain::AccountId account_id) {
    auto sent = midlevel(request::FindAccountById{account_id});
    auto answer = co_await ask(std::move(context), std::move(sent));
    co_return take_last<response::Accounts>(std::move(answer), &response::Accounts::accounts, kLogTarget);
}

// The node id is the only search argument. An empty result is no error: find_account then keeps
// the container's own settings.
Answer<std::optional<domain::Account>> find_account_for_node(domain::NodeId node_id) {
    domain::ObjectTreeFinderRequest finder{
        .method = "findAccountForNode",
        .account_id = domain::AccountId(0),
        .user = std::nullopt,
        .permissions = {},
        .arguments = {domain::finder_argument::Long{node_id.value}},
        .location_ids = {},
    };
    auto context = fresh_context();
    auto answer = co_await channelutil::find_objects(std::move(context), std::move(finder));
    co_return take_last<domain::finder_response::Accounts>(std::move(answer), &domain::finder_response::Accounts::accounts,
                                                           kLogTarget);
}

Answer<std::optional<domain::EncryptionKey>> get_encryption_key(domain::AccountId account_id,
                                                                std::optional<domain::KeyId> key_id) {
    auto sent = midlevel(request::GetEncryptionKey{account_id, key_id});
    auto context = fresh_context();
    auto answer = co_await ask(std::move(context), std::move(sent));
    co_return take_last<response::EncryptionKeys>(std::move(answer), &response::EncryptionKeys::keys, kLogTarget);
}

Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr context, UserDetailSpec spec) {
    request::GenerateUserDetail generate{domain::GenerateUserDetailRequest{
        .user = std::move(spec.user),
        .detail_type = spec.detail_type,
        .unique = spec.unique,
        .max_length = spec.max_length,
        .from_char = spec.from_char,
        .to_char = spec.to_char,
        .save = true,
    }};
    auto sent = midlevel(std::move(generate));
    auto answer = co_await ask(std::move(context), std::move(sent));
    co_return take_last<response::Users>(std::move(answer), &response::Users::users, kLogTarget);
}

// Plain is answered only when settings were read and say so; a missing account or unreadable
// settings give Unknown. A failed query is an error and not Unknown.
Answer<StorageEncryption> find_account(domain::AccountId account_id) {
    auto context = fresh_context();
    auto found = co_await find_account_by_id(std::move(context), account_id);
    if (!found) co_return commons::Err{std::move(found.error())};
    // Without the account nothing says the documents may be stored in the clear.
    if (!*found) co_return StorageEncryption::Unknown;
    domain::Account account = std::move(**found);
    LOG_DEBUG("Found account with id {}: {}", account.id.value, account.name);
    // Filed before the container step, so the container stays in the cache even if the node query
    // fails.
    file_account(id_text(account.id), account);

    if (account.account_type == domain::AccountType::Container) {
        LOG_DEBUG("Container node detected, looking up for real account");
        auto real = co_await find_account_for_node(account.node_id);
        // The container's own setting must not stand in here: it may say plain while the real
        // account, which could not be fetched, wants encryption.
        if (!real) co_return commons::Err{std::move(real.error())};
        if (*real) {
            domain::Account& r = **real;
            LOG_DEBUG("Found real account: {}: {}", r.id.value, r.name);
            // The real account is filed twice, under the container's node and under its own id.
            // With node 77 and account 9 the keys are "node-77" and "9".
            file_account("node-" + std::to_string(account.node_id.value), r);
            file_account(id_text(r.id), r);
            // r refers into real, so the move comes after both filings have read it. From here on
            // the real account's settings decide.
            account = std::move(r);
        }
    }

    auto config = domain::json::AccountConfig::read(account.configuration);
    // Settings such as {"encryptionConfig":{}} do not read and end here, so a missing switch is
    // not taken for plain.
    if (!config) co_return StorageEncryption::Unknown;
    LOG_DEBUG("Encryption config: {}", domain::json::debug_text(config->encryption_config));
    co_return config->encryption_config.storage_encryption ? StorageEncryption::Encrypted : StorageEncryption::Plain;
}

namespace {

// Adapts the look-ups to the document store's interface. A failure is passed on as its error text
// only.
class DocumentStoreQueries final : public docstorage::AccountQueries {
public:
    asio::awaitable<docstorage::QueryResult<StorageEncryption>> storage_encryption(domain::AccountId account) override {
        auto wanted = co_await find_account(account);
        if (!wanted) co_return commons::Err{wanted.error().error_text()};
        co_return *wanted;
    }

    asio::awaitable<docstorage::QueryResult<std::optional<domain::EncryptionKey>>> encryption_key(
        domain::AccountId account, std::optional<domain::KeyId> key_id) override {
        auto key = co_await get_encryption_key(account, key_id);
        if (!key) co_return commons::Err{key.error().error_text()};
        // An empty key is passed on as a success; only a failed query becomes an error.
        co_return std::move(*key);
    }
};

}  // namespace

// The object holds no state, so each caller gets a new one.
std::shared_ptr<docstorage::AccountQueries> document_store_queries() {
    return std::make_shared<DocumentStoreQueries>();
}

}  // namespace morvik::midlevel::accountutil
