// The actor system: arbiters (threads with their own event loop), the registry of system services,
// and the start and stop of the whole. How to write an actor: runtime/actor.h.
//
//     int main() {
//         runtime::System system;                           // the system arbiter is this thread
//         system.arbiter().spawn(start_up());               // runs once run() is entered
//         return system.run();                              // until system.stop(code)
//     }
//
//     auto cache = runtime::from_registry<OfflineCache>();  // created and started on first look-up
//     if (cache) cache->do_send(CleanupCache{});            // an error once the system has stopped
//
//     auto clock = std::make_shared<runtime::ManualClock>();
//     runtime::System driven(clock);                        // tests: timers run on a manual clock
//
// Stopping the system stops every actor (their hooks run on their own threads), ends every
// arbiter's loop and joins their threads; tasks still pending are dropped when the system is
// destroyed. Other threads may post to an arbiter until its loop is torn down, never after: the
// runtime's own waits (replies, channels, timers) are dropped with the loop, and a late answer
// from another thread then goes nowhere.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include <boost/asio/post.hpp>

#include "commons/result.h"
#include "runtime/actor.h"
#include "runtime/clock.h"
#include "runtime/error.h"
#include "runtime/task.h"

namespace runtime {

namespace detail {
class ArbiterCore;

// The way other threads post to an arbiter's loop: closed, under its mutex, before the loop is
// destroyed, so that nothing is posted into a loop that is going or gone.
struct ArbiterGate {
    explicit ArbiterGate(Executor e) : executor(std::move(e)) {}
    std::mutex mutex;
    bool open = true;
    const Executor executor;
};

ArbiterGate& gate_of(ArbiterCore& core) noexcept;
CellSetup cell_setup(ArbiterCore& core);
// Takes the cell into the arbiter's care, so that it stops with it; false once the arbiter stops.
bool adopt(ArbiterCore& core, const std::shared_ptr<CellCore>& cell);
// Starts the body on the arbiter unless its loop has been torn down; then the body is dropped.
void start_on_arbiter(ArbiterCore& core, asio::awaitable<void> body);

// Posts f to the arbiter's loop; false, and f is dropped, once the loop is torn down.
template <class F>
bool post_through_gate(ArbiterCore& core, F&& f) {
    ArbiterGate& gate = gate_of(core);
    std::lock_guard lock(gate.mutex);
    if (!gate.open) return false;
    asio::post(gate.executor, std::forward<F>(f));
    return true;
}
}  // namespace detail

// A thread with its own single-threaded event loop, shared by the actors and tasks started on it.
// Handles are cheap to copy; its executor is usable while its system exists.
class Arbiter {
public:
    const Executor& executor() const noexcept { return detail::gate_of(*core_).executor; }

    // Starts an actor whose state was built by the caller; it is moved to the arbiter's thread. The
    // address is usable at once: messages wait in the mailbox until the actor has started.
    template <class A>
    Addr<A> start(A actor) const {
        return start_with<A>([actor = std::move(actor)]() mutable { return std::move(actor); });
    }

    // Starts an actor that make() builds on the arbiter's thread.
    template <class A, class F>
    Addr<A> start_with(F make) const {
        auto cell = std::make_shared<detail::Cell<A>>(detail::cell_setup(*core_));
        if (!detail::adopt(*core_, cell)) {
            cell->close_unstarted();
            return Addr<A>(std::move(cell));
        }
        // Dropped unrun only when the arbiter has stopped since, which has closed the cell.
        detail::post_through_gate(*core_, [cell, make = std::move(make)]() mutable { cell->start(make); });
        return Addr<A>(std::move(cell));
    }

    // Starts a supervised actor that make() builds on the arbiter's thread: after a fault, make()
    // builds the instance that takes over its mailbox (Supervision, runtime/actor.h).
    template <class A, class F>
    Addr<A> start_supervised(F make, Supervision supervision) const {
        auto cell = std::make_shared<detail::Cell<A>>(detail::cell_setup(*core_));
        cell->supervise(std::function<A()>(std::move(make)), std::move(supervision));
        if (!detail::adopt(*core_, cell)) {
            cell->close_unstarted();
            return Addr<A>(std::move(cell));
        }
        detail::post_through_gate(*core_, [cell] { cell->start_supervised(); });
        return Addr<A>(std::move(cell));
    }

    // Runs a task on this arbiter. Once its system is gone the task is dropped unstarted, and its
    // handle yields JoinError::Cancelled.
    template <class T>
    JoinHandle<T> spawn(asio::awaitable<T> task) const {
        auto prepared = detail::prepare_task<T>(std::move(task));
        detail::start_on_arbiter(*core_, std::move(prepared.body));
        return std::move(prepared.handle);
    }

private:
    friend class System;
    explicit Arbiter(std::shared_ptr<detail::ArbiterCore> core) noexcept : core_(std::move(core)) {}

    std::shared_ptr<detail::ArbiterCore> core_;
};

// The exit code of a system whose service failed past its supervision's bound.
inline constexpr int kServiceFailureExitCode = 1;

// How system services are supervised: restarted after a fault, up to 5 times a minute; one more fault
// stops the whole system with kServiceFailureExitCode, so that the process ends with an error and its
// own supervisor (launchd) can start it afresh.
Supervision service_supervision();

// System services by type: one actor per type for the whole system, reachable from any thread.
// Look-ups and registrations are made one at a time. Once the system has stopped, look-ups fail
// with MailboxError::Closed. A service started by a look-up is supervised (service_supervision()).
class Registry {
public:
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The registered actor of type A; the first look-up builds A{} on the system arbiter, starts it
    // there, supervised, and registers it.
    template <class A>
    commons::Result<Addr<A>, MailboxError> get() {
        static_assert(std::is_default_constructible_v<A>, "a lazily created system service needs a default state");
        return get_or_start<A>(
            [this] { return arbiter_.start_supervised<A>([] { return A{}; }, service_supervision()); });
    }

    // The registered actor of type A; when there is none, start() (which returns an Addr<A>) starts
    // one and it is registered. start() runs under the registry's lock and must not use the registry.
    template <class A, class F>
    commons::Result<Addr<A>, MailboxError> get_or_start(F start) {
        std::lock_guard lock(mutex_);
        if (closed_) return commons::Err{MailboxError::Closed};
        auto it = services_.find(typeid(A));
        if (it == services_.end()) it = services_.emplace(typeid(A), Addr<A>(start())).first;
        return std::any_cast<const Addr<A>&>(it->second);
    }

    // Registers an actor started elsewhere. False, and nothing changes, when one of its type is
    // already registered or the system has stopped.
    template <class A>
    [[nodiscard]] bool set(Addr<A> addr) {
        std::lock_guard lock(mutex_);
        return !closed_ && services_.emplace(typeid(A), std::move(addr)).second;
    }

private:
    friend class System;
    explicit Registry(Arbiter system_arbiter) : arbiter_(std::move(system_arbiter)) {}
    // At the system's stop: look-ups fail from now on.
    void close();
    // At the system's end: the services' addresses are let go.
    void clear();

    std::mutex mutex_;
    bool closed_ = false;
    std::unordered_map<std::type_index, std::any> services_;
    Arbiter arbiter_;
};

namespace detail {
// The registry of the current system, kept alive by the caller; none when no system exists.
std::shared_ptr<Registry> current_registry();
}  // namespace detail

// The actor system. One exists at a time; its system arbiter is the thread that builds it, which
// must also run it and destroy it.
class System {
public:
    // Timers and request deadlines of its actors run on `clock`.
    explicit System(std::shared_ptr<Clock> clock = steady_clock());
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    // Stops the system if it still runs, then tears every arbiter's loop down, dropping the tasks
    // still pending there.
    ~System();

    // The system of this process; ends the process when there is none.
    static System& current();
    static System* try_current() noexcept;

    const Arbiter& arbiter() const noexcept { return arbiter_; }
    Registry& registry() noexcept { return *registry_; }
    const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

    // A new arbiter with a thread of its own (the name shows in thread listings).
    Arbiter new_arbiter(std::string name);

    // Runs the system arbiter's loop on the calling thread until stop(); then waits for the other
    // arbiters to end and returns the exit code.
    int run();

    // From any thread; the first call sets the exit code.
    void stop(int exit_code = 0);

private:
    struct Shared;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Shared> shared_;
    Arbiter arbiter_;
    std::shared_ptr<Registry> registry_;
    bool finished_ = false;
};

// The system service of type A from the current system's registry (see Registry::get), from any
// thread. MailboxError::Closed when no system runs: none exists, or it has stopped.
template <class A>
commons::Result<Addr<A>, MailboxError> from_registry() {
    auto registry = detail::current_registry();
    if (!registry) return commons::Err{MailboxError::Closed};
    return registry->get<A>();
}

}  // namespace runtime
