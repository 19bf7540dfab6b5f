// The tasks an actor spawned with Context::spawn (internal to the runtime module).
//
// Such a task runs on an executor that wraps its arbiter's: every step of the task (its start, and
// each resumption after a wait) goes through it, and once the actor has stopped a step is dropped
// instead of run. Dropping it destroys the task's suspended coroutine, so no line of the task runs
// after the actor's stopped hook. The stop also cancels each task's current wait, so that a task
// waiting for a timer or a socket is dropped at once rather than when the wait would have ended.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "runtime/clock.h"

namespace runtime::detail {

// On the actor's thread only.
class TaskScope {
public:
    bool open() const noexcept { return open_; }

    // The signal that cancels one task's current wait.
    void add(const std::shared_ptr<asio::cancellation_signal>& task);
    // Drops every task at its next step, after cancelling what it waits for.
    void close();

private:
    bool open_ = true;
    std::vector<std::weak_ptr<asio::cancellation_signal>> tasks_;
};

class ScopedExecutor {
public:
    ScopedExecutor(Executor inner, std::shared_ptr<TaskScope> scope) noexcept
        : inner_(std::move(inner)), scope_(std::move(scope)) {}

    template <class Property>
    auto query(const Property& property) const noexcept -> decltype(asio::query(std::declval<const Executor&>(),
                                                                                 property)) {
        return asio::query(inner_, property);
    }

    template <class Property>
    requires requires(const Executor& e, const Property& p) { asio::require(e, p); }
    ScopedExecutor require(const Property& property) const {
        return ScopedExecutor(asio::require(inner_, property), scope_);
    }

    template <class Property>
    requires requires(const Executor& e, const Property& p) { asio::prefer(e, p); }
    ScopedExecutor prefer(const Property& property) const {
        return ScopedExecutor(asio::prefer(inner_, property), scope_);
    }

    template <class F>
    void execute(F&& f) const {
        inner_.execute(Step<std::decay_t<F>>{scope_, std::forward<F>(f)});
    }

    friend bool operator==(const ScopedExecutor& a, const ScopedExecutor& b) noexcept {
        return a.scope_ == b.scope_ && a.inner_ == b.inner_;
    }
    friend bool operator!=(const ScopedExecutor& a, const ScopedExecutor& b) noexcept { return !(a == b); }

    // One step of a task, as execute() hands it to the inner executor.
    template <class F>
    struct Step {
        void operator()() {
            if (scope->open()) std::move(f)();
            // Otherwise f goes unrun with this step, and with it what it holds.
        }
        std::shared_ptr<TaskScope> scope;
        F f;
    };

    // For a post straight to the arbiter's loop, with the step built as execute() builds it
    // (parked_handler.h): a ScopedExecutor is too large for the type-erased executor's own storage,
    // so each property request made on it through that executor allocates.
    const Executor& inner() const noexcept { return inner_; }
    const std::shared_ptr<TaskScope>& scope() const noexcept { return scope_; }

private:
    Executor inner_;
    std::shared_ptr<TaskScope> scope_;
};

}  // namespace runtime::detail
