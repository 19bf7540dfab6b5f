// The offline cache: the objects of the print server kept in <data-location>/cache.db (and in memory) so
// that the service can answer from them while the server is unreachable, and the documents and audit
// events queued meanwhile, which it sends once the server is back. A system service: the start-up creates
// it with the configured data location before anything can look it up, and registers it.
//
//     auto cache = offlinecache::from_registry();                          // the registered one
//     auto reply = cache->send(FindCacheEntry{CacheIndex(EntryType::Account, "42")});
//     auto found = co_await std::move(reply);    // Result<CacheResult<optional<CacheObject>>, MailboxError>
//     offlinecache::file_object("42", CacheObject(account));     // fire and forget, from anywhere
//
// Messages, one at a time in mailbox order; every database statement runs on the actor's thread:
//
//     FindCacheEntry{index}              the object, none, or the error (none while disabled)
//     CacheUpdate{lookup_id, object, memory_only}
//                                        success once every database meant for it took it; else the error
//                                        (DatabaseError while disabled or without the file)
//     GetAllCacheEntries{index}          every object of the kind in the file (an empty list while disabled)
//     CleanupCache{}                     the purge; also run at start and hourly on the system's clock
//     SyncCache{storage}                 one synchronisation of the queues (morvik/offlinecache/sync.h),
//                                        answered when it has ended; one runs at a time, and a request that
//                                        arrives meanwhile is served by the next
//     SetStorageService{service_id}      the service's own storage service on the server
//     remoting::RemotingStatus           Online: a synchronisation 10 s later (on the system's clock)
//     remoting::RemotingEvent            its status, as above (the cache subscribes to the remoting actor's
//                                        status events when it starts, enabled)
//
// Disabled (injector mode) it opens no database and sends nothing. What it sends goes through the Uplink
// it was made with: the server channel's, or until there is one an uplink that refuses everything, so
// that queued rows stay.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/ids.h"
#include "morvik/actor/remoting.h"
#include "morvik/docstorage/queries.h"
#include "morvik/offlinecache/database.h"
#include "morvik/offlinecache/entry.h"
#include "morvik/offlinecache/error.h"
#include "morvik/offlinecache/sync.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"

namespace morvik::actor::offlinecache {

using morvik::offlinecache::CacheIndex;
using morvik::offlinecache::CacheObject;
using morvik::offlinecache::CacheResult;
using morvik::offlinecache::EntryType;
using morvik::offlinecache::OfflineCacheError;
using morvik::offlinecache::TriggerResponse;
using morvik::offlinecache::Uplink;

inline constexpr std::string_view kLogTarget = morvik::offlinecache::kLogTarget;
inline constexpr std::string_view kDatabaseFile = morvik::offlinecache::kDatabaseFile;
inline constexpr std::chrono::seconds kPurgeInterval{3600};
inline constexpr std::chrono::seconds kSyncDelay{10};

struct FindCacheEntry {
    using Reply = CacheResult<std::optional<CacheObject>>;
    CacheIndex index;
};

struct CacheUpdate {
    using Reply = CacheResult<void>;
    std::string lookup_id;
    CacheObject object;
    bool memory_only = false;  // true for encryption keys: they never reach the disk
};

struct GetAllCacheEntries {
    using Reply = CacheResult<std::vector<CacheObject>>;
    CacheIndex index;  // with an empty lookup id
};

struct CleanupCache {
    using Reply = CacheResult<void>;
};

// The actor's own first step: opens the databases.
struct OpenCacheDatabase {};

struct SyncCache {
    using Reply = CacheResult<void>;
    std::optional<commons::Uuid> storage;  // none: the storage the server names for the storage service
};

struct SetStorageService {
    domain::ServiceId service_id;
};

class OfflineCache {
public:
    // Keeps the database path and the flag (false in injector mode); opens nothing before it starts.
    OfflineCache(const std::filesystem::path& data_location, bool enabled,
                 std::shared_ptr<Uplink> uplink = morvik::offlinecache::unconnected_uplink());

    const std::filesystem::path& db_path() const noexcept { return db_path_; }
    bool enabled() const noexcept { return enabled_; }

    void started(runtime::Context<OfflineCache>& ctx);
    void stopped(runtime::Context<OfflineCache>& ctx);
    // After a fault the new instance keeps the storage service it was told of, and does not subscribe to the
    // remoting actor again: the subscription names the same address.
    void restarted(OfflineCache& failed, runtime::Context<OfflineCache>& ctx);

    void handle(OpenCacheDatabase, runtime::Context<OfflineCache>& ctx);
    FindCacheEntry::Reply handle(FindCacheEntry msg, runtime::Context<OfflineCache>& ctx);
    CacheUpdate::Reply handle(CacheUpdate msg, runtime::Context<OfflineCache>& ctx);
    GetAllCacheEntries::Reply handle(GetAllCacheEntries msg, runtime::Context<OfflineCache>& ctx);
    CleanupCache::Reply handle(CleanupCache msg, runtime::Context<OfflineCache>& ctx);
    void handle(SyncCache msg, runtime::Context<OfflineCache>& ctx, runtime::ReplySlot<SyncCache::Reply> reply);
    void handle(SetStorageService msg, runtime::Context<OfflineCache>& ctx);
    void handle(remoting::RemotingStatus status, runtime::Context<OfflineCache>& ctx);
    void handle(remoting::RemotingEvent event, runtime::Context<OfflineCache>& ctx);

private:
    struct Waiting {
        std::optional<commons::Uuid> storage;
        runtime::ReplySlot<SyncCache::Reply> reply;
    };
    boost::asio::awaitable<void> run_synchronisations();

    std::filesystem::path db_path_;
    bool enabled_;
    std::shared_ptr<Uplink> uplink_;
    morvik::offlinecache::CacheDatabase db_;
    std::optional<domain::ServiceId> storage_service_;
    bool subscribed_ = false;
    bool syncing_ = false;
    std::vector<Waiting> waiting_;  // requests for the next synchronisation
};

// The offline cache of the running system. The start-up registers it before anything can ask; a look-up
// before that builds it from the process's configuration (its data location and injector flag), never
// from a default path. MailboxError::Closed when no system runs.
commons::Result<runtime::Addr<OfflineCache>, runtime::MailboxError> from_registry();

// Files an object without waiting and without an answer: memory only for encryption keys. Nothing tells
// the writer whether it was stored; writers that must know send CacheUpdate and await its reply.
void file_object(std::string lookup_id, CacheObject object);

// The document store's key cache: keys filed in the offline cache's memory database.
std::shared_ptr<docstorage::KeyCache> key_cache();

}  // namespace morvik::actor::offlinecache

VORTA_EXTERN_ACTOR(morvik::actor::offlinecache::OfflineCache);
