/*
 * Answers requests meant for the print server from the offline cache. answer_offline picks a
 * handler by the kind of message; the handler reads through look_up or files through queue, and
 * both reach the cache actor by way of offline_lookup. What is found is wrapped in the response
 * type of the request, and a find that misses gives an empty list, not an error. No state is kept
 * here between calls: what lasts is in the cache, under text keys that readers and writers must
 * build alike.
 */
#include "morvik/actor/offline_answers.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commons/log.h"
#include "commons/uuid.h"
#include "domain/model/entities.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/remote_message.h"
#include "domain/model/work.h"
#include "morvik/actor/offline_lookup.h"
#include "morvik/actor/offline_signin.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/offlinecache/sync.h"

namespace morvik::actor {

namespace offline_lookup {

boost::asio::awaitable<commons::Result<std::optional<CacheObject>, zepchannel::ChannelError>> find(CacheIndex index) {
    auto cache = offlinecache::from_registry();
    if (!cache) co_return commons::Err{zepchannel::ChannelError::send_error()};
    auto sent = cache->send(offlinecache::FindCacheEntry{std::move(index)});
    auto found = co_await std::move(sent);
    // Two results are nested here: the outer one tells whether the actor answered at all, the
    // inner one whether the cache could serve the request. They map to different errors, so the
    // outer must be tested first.
    if (!found) co_return commons::Err{zepchannel::ChannelError::send_error()};
    if (!*found) co_return commons::Err{zepchannel::ChannelError::offline()};
    // The value under both results is itself optional. An empty one is passed on as success, and
    // the caller decides what a missing entry means.
    co_return std::move(**found);
}

boost::asio::awaitable<commons::Result<void, zepchannel::ChannelError>> store(std::string lookup_id,
                                                                              CacheObject object) {
    auto cache = offlinecache::from_registry();
    if (!cache) co_return commons::Err{zepchannel::ChannelError::send_error()};
    // The false turns off memory-only storage, so the object is filed for good.
    auto sent = cache->send(offlinecache::CacheUpdate{std::move(lookup_id), std::move(object), false});
    auto stored = co_await std::move(sent);
    if (!stored) co_return commons::Err{zepchannel::ChannelError::send_error()};
    if (!*stored) co_return commons::Err{zepchannel::ChannelError::offline()};
    co_return commons::Result<void, zepchannel::ChannelError>{};
}

}  // namespace offline_lookup

namespace remotingproxy {
namespace {
namespace asio = boost::asio;
namespace oc = morvik::offlinecache;
namespace req = domain::midlevel_request;
namespace res = domain::midlevel_response;
using domain::RemoteDelivery;
using domain::RemoteMessage;
using oc::CacheIndex;
using oc::CacheObject;
using oc::EntryType;
using zepchannel::ChannelError;
using Answer = commons::Result<RemoteDelivery, ChannelError>;
using Found = commons::Result<std::optional<CacheObject>, ChannelError>;

// A cache that reports an error yields this same error through find and store, so a caller cannot
// tell that case from a request that has no offline answer.
Answer offline() {
    return commons::Err{ChannelError::offline()};
}

// The type is part of the index, so one key text can serve several kinds: for account 7, the
// account and its trigger response are both looked up under "7".
asio::awaitable<Found> look_up(EntryType type, std::string lookup_id) {
    auto finding = offline_lookup::find(CacheIndex(type, std::move(lookup_id)));
    co_return co_await std::move(finding);
}

// Unlike look_up, this takes no entry type: the alternative held by the object tells its kind. It
// returns only after the cache has answered, which lets callers report success truthfully.
asio::awaitable<commons::Result<void, ChannelError>> queue(std::string lookup_id, CacheObject object) {
    auto storing = offline_lookup::store(std::move(lookup_id), std::move(object));
    co_return co_await std::move(storing);
}

// The cached object of the kind, as a list of one; an empty list for no entry or another kind.
template <class T>
std::vector<T> list_of(std::optional<CacheObject>& found) {
    // The object is moved out of the caller's result, so that result must not be read again
    // afterwards.
    std::vector<T> out;
    if (found)
        if (auto* object = std::get_if<T>(&*found)) out.push_back(std::move(*object));
    return out;
}

// Successful answers to finder, mid-level and work item requests are built here from the request
// itself; audit batches are acknowledged without it.
Answer reply_with(const RemoteDelivery& request, RemoteMessage message) {
    return RemoteDelivery::reply(request, std::move(message));
}

Answer mid_level(const RemoteDelivery& request, domain::MidLevelResponse response) {
    return reply_with(request, RemoteMessage(std::move(response)));
}

// This fixed provider is offered for listing only. An offline sign-in names the provider_id of the
// cached user in its result, not the id set here.
domain::AuthProvider offline_provider() {
    domain::AuthProvider provider;
    provider.name = "local";
    provider.provider_type = domain::AuthProviderType::Local;
    provider.priority = 0;
    provider.active = true;
    domain::Service service;
    service.name = "offline authentication service";
    service.service_type = domain::ServiceType::Authentication;
    service.node_id = domain::NodeId(0);
    service.id = domain::ServiceId(kOfflineAuthServiceId);
    provider.services.push_back(std::move(service));
    provider.account_id = domain::AccountId(0);
    provider.id = domain::ProviderId(kOfflineAuthProviderId);
    return provider;
}

// Only the storage record is made up here. The id of the service that holds a document is a
// separate request, answered with kOfflineStorageServiceId.
domain::Storage offline_storage() {
    domain::Storage storage;
    storage.id = domain::StorageId(0);
    storage.name = "offline storage";
    storage.storage_type = domain::StorageType::File;
    storage.uuid = oc::offline_storage_uuid();
    storage.server_id = domain::ServerId(0);
    storage.created_date = domain::UnixDateTime{0};
    return storage;
}

asio::awaitable<Answer> finder(const RemoteDelivery& request, const domain::ObjectTreeFinderRequest& finder) {
    namespace arg = domain::finder_argument;
    namespace found = domain::finder_response;
    // Only the first argument is read. No argument at all and one of the wrong type both end as a
    // null pointer below, and so as the same protocol error.
    const auto* first = finder.arguments.empty() ? nullptr : &finder.arguments.front();
    if (finder.method == "findInputPort") {
        const auto* text = first ? std::get_if<arg::String>(first) : nullptr;
        if (text == nullptr) co_return commons::Err{ChannelError::protocol_error()};
        LOG_DEBUG("Looking up for input port {} in offline cache", text->value);
        auto result = co_await look_up(EntryType::InputPort, text->value);
        if (!result) co_return commons::Err{std::move(result).error()};
        co_return reply_with(
            request,
            RemoteMessage(domain::ObjectTreeFinderResponse(found::InputPorts{list_of<domain::InputPort>(*result)})));
    }
    if (finder.method == "findAccountForNode") {
        const auto* node = first ? std::get_if<arg::Long>(first) : nullptr;
        if (node == nullptr) co_return commons::Err{ChannelError::protocol_error()};
        LOG_DEBUG("Looking up for account by node id {} in offline cache", node->value);
        // The prefix keeps node ids apart from account ids among the account entries: node 12 is
        // looked up as "node-12", while account 12 is looked up as "12".
        auto result = co_await look_up(EntryType::Account, fmt::format("node-{}", node->value));
        if (!result) co_return commons::Err{std::move(result).error()};
        co_return reply_with(
            request,
            RemoteMessage(domain::ObjectTreeFinderResponse(found::Accounts{list_of<domain::Account>(*result)})));
    }
    // The method name is free text, so an unknown one is possible and is logged by name. Its
    // arguments are not examined.
    LOG_WARN("Unhandled object tree method: {}", finder.method);
    co_return offline();
}

// A document queued for the synchronisation, answered as saved only once the cache holds it.
asio::awaitable<Answer> queue_document(const RemoteDelivery& request, const domain::Document& document) {
    // The uuid is the key, so adding, updating and saving one document all address the same entry.
    // The answer then echoes the document exactly as it was received.
    auto queued = co_await queue(document.uuid.to_string(), CacheObject(document));
    if (!queued) co_return commons::Err{std::move(queued).error()};
    co_return mid_level(request, res::Documents{{document}});
}

// Changes the status by reading the cached document, altering that copy and filing it back whole
// under the same key. The answer is true only after the second step succeeded.
asio::awaitable<Answer> set_status(const RemoteDelivery& request, const req::SetDocumentStatus& change) {
    const std::string key = change.uuid.to_string();
    auto result = co_await look_up(EntryType::Document, key);
    if (!result) co_return commons::Err{std::move(result).error()};
    auto* document = *result ? std::get_if<domain::Document>(&**result) : nullptr;
    // Unlike a find, a change of a document the queue does not hold has nothing to work on.
    if (document == nullptr) co_return offline();
    // The pointer leads into the local result, which stays alive across the awaits of this
    // coroutine; the document is moved out of it just below.
    document->status = change.status;
    auto queued = co_await queue(key, CacheObject(std::move(*document)));
    if (!queued) co_return commons::Err{std::move(queued).error()};
    co_return mid_level(request, res::Boolean{true});
}

// Tests the request types one after another. A variant holds a single alternative, so at most one
// branch applies and their order does not affect the answer; a type that matches none falls
// through to the offline error.
asio::awaitable<Answer> mid_level_request(const RemoteDelivery& request, const domain::MidLevelRequest& mid) {
    const auto& type = mid.request_type;
    if (const auto* r = std::get_if<req::GetEncryptionKey>(&type)) {
        // An absent key id is written as 0: account 7 without a key id gives "7/0", and with key
        // id 3 it gives "7/3". Whatever files encryption keys has to use the same form.
        const auto key = fmt::format("{}/{}", r->account_id.value, r->key_id ? r->key_id->value : 0);
        auto result = co_await look_up(EntryType::EncryptionKey, key);
        if (!result) co_return commons::Err{std::move(result).error()};
        co_return mid_level(request, res::EncryptionKeys{list_of<domain::EncryptionKey>(*result)});
    }
    if (const auto* r = std::get_if<req::FindAccountByDomainName>(&type)) {
        LOG_DEBUG("Looking up for account domain {} in offline cache", r->domain_name);
        // The domain name is used as received, with no change of case or trimming here, so it must
        // match the filed key exactly.
        auto result = co_await look_up(EntryType::Account, r->domain_name);
        if (!result) co_return commons::Err{std::move(result).error()};
        co_return mid_level(request, res::Accounts{list_of<domain::Account>(*result)});
    }
    if (const auto* r = std::get_if<req::FindAccountById>(&type)) {
        LOG_DEBUG("Looking up for account id {} in offline cache", r->account_id.value);
        auto result = co_await look_up(EntryType::Account, std::to_string(r->account_id.value));
        if (!result) co_return commons::Err{std::move(result).error()};
        co_return mid_level(request, res::Accounts{list_of<domain::Account>(*result)});
    }
    // The answer is the same for every account and does not touch the cache, so it succeeds even
    // when the cache cannot be reached.
    if (std::holds_alternative<req::GetAuthProviders>(type))
        co_return mid_level(request, res::AuthProviders{{offline_provider()}});
    if (const auto* r = std::get_if<req::AddDocument>(&type)) co_return co_await queue_document(request, r->document);
    if (const auto* r = std::get_if<req::UpdateDocument>(&type))
        co_return co_await queue_document(request, r->document);
    if (const auto* r = std::get_if<req::SaveDocument>(&type)) co_return co_await queue_document(request, r->document);
    if (const auto* r = std::get_if<req::SetDocumentStatus>(&type)) co_return co_await set_status(request, *r);
    if (const auto* r = std::get_if<req::SetDocumentOutputPort>(&type)) {
        // The port is filed under the document's uuid but as an object of its own. The document is
        // neither looked up nor changed, so this succeeds even if the cache does not hold it.
        auto queued = co_await queue(r->uuid.to_string(), CacheObject(r->output_port));
        if (!queued) co_return commons::Err{std::move(queued).error()};
        co_return mid_level(request, res::Boolean{true});
    }
    if (const auto* r = std::get_if<req::FindDocumentByUuid>(&type)) {
        auto result = co_await look_up(EntryType::Document, r->uuid.to_string());
        if (!result) co_return commons::Err{std::move(result).error()};
        // A document that is not cached gives an empty list here, whereas set_status answers the
        // same miss with an error.
        co_return mid_level(request, res::Documents{list_of<domain::Document>(*result)});
    }
    if (std::holds_alternative<req::CreateTagGroup>(type)) {
        LOG_DEBUG("Ignoring tag group request in offline mode");
        // Nothing is queued for the later synchronisation, and the empty list tells the caller
        // that no group was made.
        co_return mid_level(request, res::TagGroups{});
    }
    if (const auto* r = std::get_if<req::RetrieveTriggers>(&type)) {
        auto result = co_await look_up(EntryType::TriggerResponse, std::to_string(r->account_id.value));
        if (!result) co_return commons::Err{std::move(result).error()};
        // The list stays empty when there is no entry or one of another kind, so the caller sees
        // an account without triggers and not a failure.
        std::vector<domain::Trigger> triggers;
        if (*result)
            if (auto* cached = std::get_if<oc::TriggerResponse>(&**result)) triggers = std::move(cached->triggers);
        co_return mid_level(request, res::Triggers{std::move(triggers)});
    }
    if (std::holds_alternative<req::FindStorageForService>(type)) {
        LOG_DEBUG("Returning dummy storage");
        co_return mid_level(request, res::Storages{{offline_storage()}});
    }
    if (std::holds_alternative<req::FindStorageServiceForDocumentUuid>(type))
        co_return mid_level(request, res::Ids{{kOfflineStorageServiceId}});
    co_return offline();
}

asio::awaitable<Answer> work_item(const RemoteDelivery& request, const domain::WorkItemToService& work) {
    // The intent is read only for an authentication item. Any other kind, or an intent other than
    // AuthUserIntent, leaves auth null and gets the offline error.
    const auto* intent =
        work.work_item.kind() == domain::WorkItem::Kind::Authentication ? work.work_item.intent() : nullptr;
    const auto* auth = intent ? std::get_if<domain::AuthUserIntent>(intent) : nullptr;
    if (auth == nullptr) co_return offline();
    auto checking = offline_signin::check(auth->account_id, auth->credentials);
    auto user = co_await std::move(checking);
    // An error here means that the cache could not be asked. A refused sign-in is no error: it
    // comes back as an empty user and is answered below as done work without a result.
    if (!user) co_return commons::Err{std::move(user).error()};
    domain::AuthUserIntentResult result{.account_id = auth->account_id, .result = std::nullopt};
    if (*user) {
        // The provider id is copied out before the user is moved into the result.
        const domain::ProviderId provider = (*user)->provider_id;
        result.result = domain::AuthResult{.provider_id = provider, .user = std::move(**user)};
    }
    // The finished work is flagged as a response and carries neither host nor actor path.
    domain::WorkerDoneWork done{
        .done_item = domain::DoneItem::authentication(domain::DoneResult(domain::IntentResult(std::move(result)))),
        .delivery_info = domain::DeliveryInfo{.host = std::nullopt, .actor_path = std::nullopt, .is_response = true},
    };
    co_return reply_with(request, RemoteMessage(std::move(done)));
}

asio::awaitable<Answer> audit_events(const domain::remote_message::BatchAuditEvents& batch) {
    // One row per event, each under a key of its own, filed in list order.
    for (const auto& event : batch.events) {
        // A fresh key per event keeps equal events from replacing one another. The loop stops at
        // the first failure: if the third of five fails, the first two stay filed, the last two
        // are not tried and the batch is answered with the error.
        auto queued = co_await queue(commons::Uuid::new_v4().to_string(), CacheObject(event));
        if (!queued) co_return commons::Err{std::move(queued).error()};
    }
    // The acknowledgement is an empty message to the primary. An empty batch comes straight here
    // without asking the cache.
    co_return RemoteDelivery::to_primary(RemoteMessage());
}

}  // namespace

// The request is taken by value because the handlers hold references into it across their
// suspensions. Each handler is awaited here, so this coroutine's frame, and the request in it,
// outlives them; starting one without awaiting it would leave those references dangling.
asio::awaitable<Answer> answer_offline(RemoteDelivery request) {
    const RemoteMessage& message = request.message;
    if (const auto* finder_request = std::get_if<domain::ObjectTreeFinderRequest>(&message))
        co_return co_await finder(request, *finder_request);
    if (const auto* mid = std::get_if<domain::MidLevelRequest>(&message))
        co_return co_await mid_level_request(request, *mid);
    if (const auto* work = std::get_if<domain::WorkItemToService>(&message))
        co_return co_await work_item(request, *work);
    if (const auto* batch = std::get_if<domain::remote_message::BatchAuditEvents>(&message))
        co_return co_await audit_events(*batch);
    co_return offline();
}

}  // namespace remotingproxy
}  // namespace morvik::actor
