// Completion handlers kept aside by the runtime's own waits (reply slots, channels, manual-clock
// timers) until another thread completes them (internal to the runtime module).
//
// A handler kept outside its execution context is invisible to it: when the context is destroyed
// first, the suspended coroutine the handler holds would leak, and a late completion would post
// into freed memory. So each parked handler registers with a service of its context; the context's
// shutdown destroys the handlers still parked there (and with them their coroutines, as Asio does
// for its own operations), and a completion after that does nothing. A parked handler also counts
// as outstanding work, so io_context::run() waits for it as it waits for a socket or a timer.
//
// Locking: a parked handler is guarded by its owner's mutex, which the owner holds around every call
// of park(), complete() and parked() (an owner that keeps one handler needs no lock of its own for
// it); the service's lock comes after it. The shutdown takes the service's lock alone, and each
// owner's mutex after it, once the service's is released.
#pragma once

#include <memory>
#include <optional>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>

#include "runtime/task_scope.h"

namespace runtime::detail {

// True for the kinds of cancellation that end a parked wait (any kind does).
inline bool cancels(boost::asio::cancellation_type type) noexcept {
    using boost::asio::cancellation_type;
    return (type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) !=
           cancellation_type::none;
}

class ParkingService;

// The executor of an event loop (an arbiter's, a test's own io_context), as the runtime's type-erased
// executors hold it. Posting through it rather than through the type-erased one saves the latter's
// property requests and copies, which cost several times the post itself.
using LoopExecutor = boost::asio::io_context::executor_type;
// The same, counting as outstanding work of its loop.
using TrackedLoopExecutor = decltype(boost::asio::prefer(std::declval<const LoopExecutor&>(),
                                                         boost::asio::execution::outstanding_work.tracked));

// The loop executor held by `executor`, or null when it holds another kind (a strand, an actor's
// task executor).
inline const LoopExecutor* loop_executor_of(const boost::asio::any_io_executor& executor) noexcept {
    return executor.target<LoopExecutor>();
}

// As asio::post(executor, f), through the loop's own executor when `executor` holds one.
template <class F>
void post_to(const boost::asio::any_io_executor& executor, F&& f) {
    if (const LoopExecutor* loop = loop_executor_of(executor)) {
        boost::asio::post(*loop, std::forward<F>(f));
    } else {
        boost::asio::post(executor, std::forward<F>(f));
    }
}

// The untyped part: membership in the service of the handler's execution context.
class ParkedBase {
public:
    // `guard` is the owner's mutex; it outlives this object while a handler is parked (the owner is the
    // keep-alive then).
    explicit ParkedBase(std::mutex& guard) noexcept : guard_(guard) {}
    ParkedBase(const ParkedBase&) = delete;
    ParkedBase& operator=(const ParkedBase&) = delete;

protected:
    ~ParkedBase() = default;

    // With guard_ held. False when the context has shut down already: nothing may be parked then.
    bool enlist(boost::asio::execution_context& context, std::shared_ptr<void> keep_alive);
    // With guard_ held. Hands back the keep-alive, to be released once no lock is held.
    std::shared_ptr<void> delist();

    // The shutdown of the context: drops the handler unrun.
    virtual void abandon() noexcept = 0;

    std::mutex& guard_;
    ParkingService* service_ = nullptr;  // guarded by guard_; set while parked

private:
    friend class ParkingService;
    // Guarded by the service's mutex.
    ParkedBase* prev_ = nullptr;
    ParkedBase* next_ = nullptr;
    std::shared_ptr<void> keep_alive_;  // the owner of this object, held while it is listed
};

// The registry of parked handlers of one execution context.
class ParkingService final : public boost::asio::execution_context::service {
public:
    using key_type = ParkingService;
    static boost::asio::execution_context::id id;

    explicit ParkingService(boost::asio::execution_context& context);
    ~ParkingService() override;

    // The service of a context, looked up once per thread and context rather than on every wait.
    static ParkingService& of(boost::asio::execution_context& context);

    bool add(ParkedBase& parked, std::shared_ptr<void> keep_alive);
    std::shared_ptr<void> remove(ParkedBase& parked);

private:
    void shutdown() override;

    std::mutex mutex_;
    bool shut_ = false;
    ParkedBase* head_ = nullptr;
};

// One parked completion handler of signature void(Args...), or none. Every member but the
// constructor is called with the owner's mutex (the guard) held.
template <class... Args>
class ParkedHandler final : public ParkedBase {
public:
    explicit ParkedHandler(std::mutex& guard) noexcept : ParkedBase(guard) {}
    ~ParkedHandler() = default;

    // Keeps the handler until complete() or the shutdown of the executor's context; keep_alive (the
    // owner of this object) is held meanwhile. The handler will run on `executor`, which is the
    // handler's associated one (or the operation's, for a handler without). on_cancel, a function
    // of asio::cancellation_type, is called when the handler's cancellation slot is signalled. A
    // handler parked while another is must not happen.
    template <class Handler, class OnCancel>
    void park(Handler&& handler, const boost::asio::any_io_executor& executor, std::shared_ptr<void> keep_alive,
              OnCancel on_cancel) {
        namespace asio = boost::asio;
        auto& context = asio::query(executor, asio::execution::context);
        // A context that has shut down never runs the handler: it is dropped here.
        if (!enlist(context, std::move(keep_alive))) return;
        // The completion goes straight to the loop when the executor is a loop's, or an actor task's on
        // one (then as the task's step, which the task's scope may still drop).
        const ScopedExecutor* scoped = nullptr;
        const LoopExecutor* loop = loop_executor_of(executor);
        if (loop == nullptr && (scoped = executor.target<ScopedExecutor>()) != nullptr) {
            loop = loop_executor_of(scoped->inner());
        }
        if (loop != nullptr) {
            loop_executor_.emplace(asio::prefer(*loop, asio::execution::outstanding_work.tracked));
            if (scoped != nullptr) scope_ = scoped->scope();
        } else {
            executor_ = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        }
        handler_.emplace(std::forward<Handler>(handler));
        // The type-erased handler has a cancellation slot of its own, chained to the original's:
        // only a function installed there is reached.
        auto slot = handler_->get_cancellation_slot();
        if (slot.is_connected()) slot.template emplace<OnCancel>(std::move(on_cancel));
    }

    // Posts the handler with the arguments to its executor. False when none is parked. (The
    // keep-alive it lets go of is never the owner's last reference: the owner's caller holds one.)
    bool complete(Args... args) {
        if (!handler_) return false;
        // Posted under the guard: the shutdown of the context waits for it, so the context is still
        // there. The posted handler counts as work itself, so the tracked executor goes with this scope.
        auto run = [handler = std::move(*handler_), args = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&handler](auto&&... a) { std::move(handler)(std::move(a)...); }, std::move(args));
        };
        handler_.reset();
        if (loop_executor_) {
            const auto executor = std::move(*loop_executor_);
            loop_executor_.reset();
            if (auto scope = std::move(scope_)) {
                boost::asio::post(executor, ScopedExecutor::Step<decltype(run)>{std::move(scope), std::move(run)});
            } else {
                boost::asio::post(executor, std::move(run));
            }
        } else {
            const auto executor = std::move(executor_);
            boost::asio::post(executor, std::move(run));
        }
        const auto keep_alive = delist();
        return true;
    }

    bool parked() const noexcept { return static_cast<bool>(handler_); }

private:
    void abandon() noexcept override {
        // (Never assigned: Asio's move assignment of any_completion_handler wraps the source in a
        // new handler instead of taking it over.)
        std::optional<boost::asio::any_completion_handler<void(Args...)>> handler;
        std::optional<boost::asio::any_io_executor> executor;
        std::optional<TrackedLoopExecutor> loop_executor;
        std::shared_ptr<TaskScope> scope;
        {
            std::lock_guard lock(guard_);
            if (handler_) handler.emplace(std::move(*handler_));
            handler_.reset();
            executor.emplace(std::move(executor_));
            loop_executor.swap(loop_executor_);
            scope = std::move(scope_);
            service_ = nullptr;
        }
        // Destroyed unlocked: what the handler's coroutine releases may complete other waits.
    }

    std::optional<boost::asio::any_completion_handler<void(Args...)>> handler_;  // guarded by guard_
    // Guarded by guard_; the one set counts as work while a handler is parked: the loop's own executor
    // when the handler's is one or an actor task's on one (scope_ then names the task's scope), else the
    // type-erased one.
    std::optional<TrackedLoopExecutor> loop_executor_;
    std::shared_ptr<TaskScope> scope_;
    boost::asio::any_io_executor executor_;
};

}  // namespace runtime::detail
