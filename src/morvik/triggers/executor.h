// The account's trigger chain: the account's triggers (cached for 30 seconds) are walked in the server's
// order; an active trigger whose conditions hold runs its actions, and when they changed the context the walk
// starts over, until a whole pass changes nothing. A chain that changes the context 20 times stops with
// RecursionLimit naming the last trigger that changed it, and empties the cache.
//
//     TriggerChainRunner chain(server);      // the service has one, shared by every document
//     auto last = co_await chain.run(account_id, first_context);   // Result<TriggerContext, TriggerError>
//
// Tests give the runner their own clocks: the cache's lifetime counts on a runtime::Clock (a ManualClock in
// tests), the hours a document waits on a wall clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/model/ids.h"
#include "domain/model/time.h"
#include "domain/model/triggers.h"
#include "morvik/triggers/action.h"
#include "morvik/triggers/context.h"
#include "morvik/triggers/server.h"
#include "runtime/clock.h"

namespace morvik::triggers {

inline constexpr std::string_view kExecutorLogTarget = "morvik::triggers::executor";
inline constexpr std::chrono::seconds kTriggerCacheLifetime{30};
inline constexpr int kMaxTriggerDepth = 20;

// The accounts' trigger lists, each valid while the whole seconds since it was stored are below 30 (a hit
// does not renew it). An expired entry met on look-up is removed and counts as a miss. Any thread.
class TriggerCache {
public:
    explicit TriggerCache(std::shared_ptr<runtime::Clock> clock);

    std::optional<std::vector<domain::Trigger>> find(domain::AccountId account);
    void store(domain::AccountId account, std::vector<domain::Trigger> triggers);
    void clear();

    std::size_t hits() const;
    std::size_t misses() const;

private:
    struct Entry {
        runtime::TimePoint stored;
        std::vector<domain::Trigger> triggers;
    };
    std::shared_ptr<runtime::Clock> clock_;
    mutable std::mutex mutex_;  // held for one look-up, store or clearing, never across a request
    std::map<domain::AccountId, Entry> entries_;
    std::size_t hits_ = 0;
    std::size_t misses_ = 0;
};

using WallClock = std::function<domain::UnixDateTime()>;

class TriggerChainRunner {
public:
    explicit TriggerChainRunner(std::shared_ptr<TriggerServer> server,
                                std::shared_ptr<runtime::Clock> cache_clock = runtime::steady_clock(),
                                WallClock wall_clock = &domain::UnixDateTime::now);

    boost::asio::awaitable<ChainResult> run(domain::AccountId account, TriggerContext context);
    // The same over a server of the document's own (journal.h), with the runner's cache.
    boost::asio::awaitable<ChainResult> run(domain::AccountId account, TriggerContext context,
                                            std::shared_ptr<TriggerServer> server);

    TriggerCache& cache() noexcept { return *cache_; }

private:
    std::shared_ptr<TriggerServer> server_;
    std::shared_ptr<TriggerCache> cache_;
    WallClock wall_clock_;
};

// Whether two contexts hold the same account and the same user, ports and document (the same handles, or
// records equal field by field); the captured attributes, the snapshot and the data file take no part.
bool same_context(const TriggerContext& a, const TriggerContext& b);

}  // namespace morvik::triggers
