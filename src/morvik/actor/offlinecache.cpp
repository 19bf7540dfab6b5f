/*
 * Runs the offline cache as an actor: messages are turned into calls on one database object, and
 * queued rows are sent to the server in synchronisation rounds. Starting queues the open, sets the
 * purge timer and subscribes to the remoting status; an Online status later leads to a SyncCache
 * message. Sync requests gather in a waiting list that a single coroutine empties round by round,
 * answering each request when its round ends. The enabled flag is tested before the database is
 * touched, since a disabled cache never opens it. The free functions at the end find or build the
 * registered actor and file objects through it.
 */
#include "morvik/actor/offlinecache.h"

#include <utility>

#include "clientapp/core/config.h"
#include "commons/log.h"
#include "morvik/actor/channel_uplink.h"
#include "runtime/system.h"

namespace morvik::actor::offlinecache {
namespace asio = boost::asio;

OfflineCache::OfflineCache(const std::filesystem::path& data_location, bool enabled, std::shared_ptr<Uplink> uplink)
    : db_path_(data_location / kDatabaseFile), enabled_(enabled), uplink_(std::move(uplink)) {}

namespace {
// A free coroutine that holds just the recipient and touches no actor state. Without a remoting
// actor it ends quietly, and the cache then gets no status events from it; SyncCache requests
// still work.
asio::awaitable<void> subscribe_to_status(runtime::Recipient<remoting::RemotingEvent> self) {
    auto remoting = runtime::from_registry<remoting::RemotingActor>();
    if (!remoting) co_return;
    remoting::Subscribe subscribe{std::move(self), remoting::SubscriptionKind::Status};
    auto subscribing = remoting->send(std::move(subscribe));
    (void)co_await std::move(subscribing);
}
}  // namespace

void OfflineCache::started(runtime::Context<OfflineCache>& ctx) {
    LOG_DEBUG("Started offline cache service");
    // The flag is set before the task is spawned and is carried over by restarted, so a new
    // instance after a fault does not add a second subscription for the same address.
    if (enabled_ && !subscribed_) {
        subscribed_ = true;
        ctx.spawn(subscribe_to_status(ctx.address().recipient<remoting::RemotingEvent>()));
    }
    // The open is queued ahead of the mailbox, so no request finds the databases unopened.
    ctx.notify(OpenCacheDatabase{});
    // The first tick comes a full hour after the start. The timer also runs in a disabled cache,
    // where the handler returns at once.
    ctx.run_interval(kPurgeInterval, [](OfflineCache& self, runtime::Context<OfflineCache>& c) {
        (void)self.handle(CleanupCache{}, c);  // a failed purge is tried again at the next hour
    });
}

void OfflineCache::stopped(runtime::Context<OfflineCache>&) {
    LOG_DEBUG("Stopped offline cache service");
}

// Only these two fields move over. The new instance begins with an empty waiting list and syncing_
// false, so its first SyncCache starts a new round.
void OfflineCache::restarted(OfflineCache& failed, runtime::Context<OfflineCache>&) {
    storage_service_ = failed.storage_service_;
    subscribed_ = failed.subscribed_;
}

void OfflineCache::handle(OpenCacheDatabase, runtime::Context<OfflineCache>&) {
    if (enabled_) (void)db_.open(db_path_);  // logged by the open; the cache runs on with what opened
}

// A disabled cache answers success with no object, which a caller cannot tell from an object that
// was never filed.
FindCacheEntry::Reply OfflineCache::handle(FindCacheEntry msg, runtime::Context<OfflineCache>&) {
    if (!enabled_) return std::optional<CacheObject>();
    LOG_DEBUG("Find cache entry: {}", msg.index);
    return db_.find(msg.index);
}

// Unlike the look-ups, a disabled cache answers this with an error, so that a writer does not take
// an unstored object for a saved one.
CacheUpdate::Reply OfflineCache::handle(CacheUpdate msg, runtime::Context<OfflineCache>&) {
    if (!enabled_) return commons::Err{OfflineCacheError::database()};
    return db_.upsert(msg.lookup_id, msg.object, msg.memory_only);
}

GetAllCacheEntries::Reply OfflineCache::handle(GetAllCacheEntries msg, runtime::Context<OfflineCache>&) {
    if (!enabled_) return std::vector<CacheObject>();
    LOG_DEBUG("Get all cache entries: {}", msg.index);
    return db_.get_all(msg.index);
}

CleanupCache::Reply OfflineCache::handle(CleanupCache, runtime::Context<OfflineCache>&) {
    if (!enabled_) return {};
    LOG_TRACE("Cleaning up cache");
    return db_.purge();
}

// Takes effect from the next round: a round under way works with the value copied into its
// settings.
void OfflineCache::handle(SetStorageService msg, runtime::Context<OfflineCache>&) {
    storage_service_ = msg.service_id;
}

// Going offline again does not cancel a timer. With Online at 0 s and at 4 s, synchronisations are
// requested at 10 s and 14 s, even if the status turned Offline at 6 s.
void OfflineCache::handle(remoting::RemotingStatus status, runtime::Context<OfflineCache>& ctx) {
    if (status != remoting::RemotingStatus::Online || !enabled_) return;
    LOG_DEBUG("System went online, syncing cache");
    // Each Online has its own timer; the state is not looked at again when it fires.
    ctx.notify_later(SyncCache{}, kSyncDelay);
}

void OfflineCache::handle(remoting::RemotingEvent event, runtime::Context<OfflineCache>& ctx) {
    if (const auto* status = std::get_if<remoting::RemotingStatus>(&event.event)) handle(*status, ctx);
}

// The reply slot is kept instead of answered here, so the caller waits until the round that serves
// it has ended.
void OfflineCache::handle(SyncCache msg, runtime::Context<OfflineCache>& ctx,
                          runtime::ReplySlot<SyncCache::Reply> reply) {
    if (!enabled_) {
        reply.send(SyncCache::Reply{});
        return;
    }
    waiting_.push_back({msg.storage, std::move(reply)});
    if (syncing_) return;  // served by the next round, which sees what was filed meanwhile
    // Set before the spawn, so that a request handled before the task first runs joins the list
    // instead of starting a second task.
    syncing_ = true;
    ctx.spawn(run_synchronisations());
}

// A task of the actor: the database is used between the sends, on the actor's thread. When the actor
// stops it ends at its current send, and the rows of what it had not finished stay queued.
asio::awaitable<void> OfflineCache::run_synchronisations() {
    while (!waiting_.empty()) {
        // The list is emptied before the round suspends, so later requests collect for the
        // following one. If B and C arrive while A's round is sending, A is answered first, then
        // one more round answers both B and C.
        std::vector<Waiting> serving = std::exchange(waiting_, {});
        morvik::offlinecache::SyncSettings settings;
        settings.storage = serving.front().storage;
        settings.storage_service = storage_service_;
        auto outcome = co_await morvik::offlinecache::synchronise(db_, uplink_, settings);
        for (Waiting& request : serving)
            request.reply.send(SyncCache::Reply(outcome));
    }
    // Nothing suspends between the loop's last look at the list and this line, so no request can
    // be queued behind a task that is about to end.
    syncing_ = false;
}

commons::Result<runtime::Addr<OfflineCache>, runtime::MailboxError> from_registry() {
    auto* system = runtime::System::try_current();
    if (system == nullptr) return commons::Err{runtime::MailboxError::Closed};
    // The configuration is read inside the factory, so it is not consulted here when a cache is
    // already registered.
    return system->registry().get_or_start<OfflineCache>([system] {
        const auto config = zepmorvik::config::current();
        auto location = config->data_location.empty() ? zepmorvik::config::default_data_dir() : config->data_location;
        return system->new_arbiter("offlinecache")
            .start_supervised<OfflineCache>(
                [location = std::move(location), enabled = !config->injector] {
                    return OfflineCache(location, enabled, channel_uplink());
                },
                runtime::service_supervision());
    });
}

void file_object(std::string lookup_id, CacheObject object) {
    auto cache = from_registry();
    if (!cache) return;
    // Derived from the object's type, so callers cannot send a key to the disk by forgetting a
    // flag.
    const bool memory_only = object.entry_type() == morvik::offlinecache::type_number(EntryType::EncryptionKey);
    cache->do_send(CacheUpdate{std::move(lookup_id), std::move(object), memory_only});
}

namespace {
// Adapts the document store's key interface to file_object. It holds no state, so each key_cache
// call can hand out a new one.
class KeyFiling final : public docstorage::KeyCache {
public:
    void file_key(std::string lookup_id, domain::EncryptionKey key) override {
        file_object(std::move(lookup_id), CacheObject(std::move(key)));
    }
};
}  // namespace

std::shared_ptr<docstorage::KeyCache> key_cache() {
    return std::make_shared<KeyFiling>();
}

}  // namespace morvik::actor::offlinecache

VORTA_DEFINE_ACTOR(morvik::actor::offlinecache::OfflineCache);
