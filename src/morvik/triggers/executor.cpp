/*
 * Runs an account's triggers over a document's context until a full pass changes nothing. The list
 * comes from a cache shared by all runs of the runner, or from the server when the cached one is
 * missing or too old. Each active trigger is tested on a copy of the chain's context, and its
 * actions pass that copy along one after another. A result that differs becomes the new chain
 * context and the pass starts again at the first trigger, up to a fixed number of changes.
 */
#include "morvik/triggers/executor.h"

#include <utility>

#include "commons/log.h"
#include "morvik/triggers/eval.h"

namespace morvik::triggers {
namespace {

namespace asio = boost::asio;
using commons::Err;

constexpr std::string_view kLogTarget = kExecutorLogTarget;

// Equal contents count as the same record, so an action that puts in an identical copy is not a
// change. Two absent records are equal, one absent record is a difference.
template <class T>
bool same_record(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

// AND conditions all hold, and one OR condition holds when there are any; captures go into `working`.
bool matches(const domain::Trigger& trigger, TriggerContext& working, domain::UnixDateTime now) {
    // AND conditions go first, so when one fails no OR condition is tested or captures anything.
    // The first OR that holds ends the search, and later ones leave no captures.
    bool any_or = false;
    for (const auto& condition : trigger.conditions)
        if (condition.is_and && !evaluate_condition(condition, working, now)) return false;
    for (const auto& condition : trigger.conditions) {
        if (condition.is_and) continue;
        any_or = true;
        if (evaluate_condition(condition, working, now)) return true;
    }
    return !any_or;
}

}  // namespace

TriggerCache::TriggerCache(std::shared_ptr<runtime::Clock> clock) : clock_(std::move(clock)) {}

std::optional<std::vector<domain::Trigger>> TriggerCache::find(domain::AccountId account) {
    std::lock_guard lock(mutex_);
    const auto entry = entries_.find(account);
    if (entry != entries_.end()) {
        // Cut to whole seconds, so an entry is dropped once the full lifetime has passed; the call
        // then counts as a miss.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - entry->second.stored);
        if (age < kTriggerCacheLifetime) {
            ++hits_;
            return entry->second.triggers;
        }
        entries_.erase(entry);
    }
    ++misses_;
    return std::nullopt;
}

void TriggerCache::store(domain::AccountId account, std::vector<domain::Trigger> triggers) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(account, Entry{clock_->now(), std::move(triggers)});
}

void TriggerCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t TriggerCache::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

std::size_t TriggerCache::misses() const {
    std::lock_guard lock(mutex_);
    return misses_;
}

// Captured attributes, the previous snapshot and the data file path are left out: an action that
// touches only these does not restart the chain.
bool same_context(const TriggerContext& a, const TriggerContext& b) {
    return a.account_id == b.account_id && same_record(a.user, b.user) && same_record(a.input_port, b.input_port) &&
           same_record(a.output_port, b.output_port) && same_record(a.document, b.document);
}

TriggerChainRunner::TriggerChainRunner(std::shared_ptr<TriggerServer> server,
                                       std::shared_ptr<runtime::Clock> cache_clock, WallClock wall_clock)
    : server_(std::move(server)),
      cache_(std::make_shared<TriggerCache>(std::move(cache_clock))),
      wall_clock_(std::move(wall_clock)) {}

asio::awaitable<ChainResult> TriggerChainRunner::run(domain::AccountId account, TriggerContext context) {
    return run(account, std::move(context), server_);
}

asio::awaitable<ChainResult> TriggerChainRunner::run(domain::AccountId account, TriggerContext context,
                                                     std::shared_ptr<TriggerServer> server) {
    auto triggers = cache_->find(account);
    if (!triggers) {
        auto fetching = server->retrieve_triggers(account);
        auto fetched = co_await std::move(fetching);
        if (!fetched) co_return Err{TriggerError(TriggerError::Kind::RequestFailed, fetched.error().transient)};
        // Stores a copy before the next line moves the list away. A failed request has returned by
        // now, so errors are not cached and the next run asks again.
        cache_->store(account, *fetched);
        triggers = std::move(*fetched);
    }
    LOG_DEBUG("Executing trigger chain for account {}: {} triggers", account.value, triggers->size());

    TriggerContext chain = std::move(context);
    int depth = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& trigger : *triggers) {
            if (!trigger.active) continue;
            // Captures go into this copy, so those of a trigger that does not match vanish with
            // it.
            TriggerContext working = chain;
            LOG_DEBUG("Executing trigger {}", trigger.name);
            if (trigger.conditions.empty()) {
                LOG_WARN("Trigger {} has no conditions, won't run", trigger.name);
                continue;
            }
            if (trigger.actions.empty()) {
                LOG_WARN("Trigger {} has no actions, won't run", trigger.name);
                continue;
            }
            if (!matches(trigger, working, wall_clock_())) continue;
            LOG_DEBUG("All conditions match for {}, executing trigger actions", trigger.name);
            for (const auto& action : trigger.actions) {
                auto executing = execute(action, std::move(working), server);
                auto next = co_await std::move(executing);
                // An error ends the whole chain at once, and the context built so far is not
                // returned.
                if (!next) co_return Err{std::move(next.error())};
                working = std::move(*next);
            }
            // Without a real change the copy is dropped, captures included, and the next trigger
            // is tried.
            if (same_context(working, chain)) continue;
            chain = std::move(working);
            // Counts changes over the whole run, not per trigger, which stops triggers that keep
            // undoing each other.
            if (++depth >= kMaxTriggerDepth) {
                LOG_ERROR("Max trigger depth reached: {}, possibly no correct exit condition defined", depth);
                // Drops the lists of all accounts, so the next run fetches its triggers afresh.
                cache_->clear();
                co_return Err{TriggerError::recursion_limit(trigger.id)};
            }
            changed = true;
            // Starts over from the first trigger, since earlier ones may match the changed
            // context.
            break;
        }
    }
    co_return std::move(chain);
}

}  // namespace morvik::triggers
