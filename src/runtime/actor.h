// Actors: objects that own their state and handle typed messages one at a time, in mailbox order,
// on the thread of their arbiter (runtime/system.h).
//
// How to write an actor
//
//     struct Add { using Reply = int; int n; };       // a message; Reply is its answer (none: void)
//     struct Save { using Reply = bool; };
//
//     class Counter {                                 // any movable class
//     public:
//         int handle(Add msg, runtime::Context<Counter>&) { return total_ += msg.n; }   // answered at once
//         // Answered later: the handler moves the slot into a task and returns at once.
//         void handle(Save, runtime::Context<Counter>& ctx, runtime::ReplySlot<bool> reply) {
//             ctx.spawn(save_total(total_, std::move(reply)));   // a coroutine that calls reply.send(ok)
//         }
//         void started(runtime::Context<Counter>& ctx) {             // optional hooks: started,
//             ctx.run_interval(std::chrono::hours(1), [](Counter& self, runtime::Context<Counter>&) {
//                 self.purge();                                       // stopping, stopped
//             });
//         }
//     private:
//         int total_ = 0;
//     };
//
//     runtime::System system;                                          // on the main thread
//     auto counter = system.new_arbiter("counter").start(Counter{});  // runtime::Addr<Counter>
//     // in a coroutine:
//     auto total = co_await counter.send(Add{2});   // commons::Result<int, runtime::MailboxError>
//     counter.do_send(Add{1});                      // fire and forget
//
// Rules:
// - Handlers and hooks are synchronous and must not block. Anything that waits runs as a task.
//   ctx.spawn starts one that belongs to the actor: it runs on the actor's thread, never during a
//   turn, and never after the actor has stopped. When the actor stops, each such task's current
//   wait is cancelled and the task is dropped at its next step without running further (the
//   destructors of its locals run then, and must not use the actor); its handle yields
//   JoinError::Cancelled. Such a task may use the actor (`this`) and its context between waits,
//   knowing that other turns run while it waits. Work that must go on after the actor (a reply
//   to send whatever happens, say) runs as an independent task (runtime::spawn_on(ctx.executor(),
//   ...), runtime::spawn) that gets values and addresses, never `this` or the context. Task
//   coroutines take their parameters by value.
// - A mailbox holds 16 messages. send() enters the mailbox at the call; when 16 are queued the
//   request waits outside. Each time the actor takes a message, the first waiting request comes in
//   (and more, while there is room), whatever arrives meanwhile: waiting requests keep their order
//   and are never held back by traffic sent without waiting. do_send() never waits and goes straight
//   in.
// - A request whose requester has stopped waiting (its awaitable dropped, or its deadline passed)
//   is dropped unhandled. A reply slot dropped unanswered wakes the requester at once with
//   MailboxError::Closed; so do requests still queued when the actor stops, and requests to a
//   stopped actor.
// - Notifications (ctx.notify) and timer callbacks go through the actor's own queue: they never
//   overlap a handler, are taken before the next mailbox message, and are skipped once the actor
//   has stopped or the timer was cancelled. Timers, and the deadlines of requests sent from an
//   arbiter, run on the system's clock (runtime/clock.h), which tests can drive by hand.
// - A handler, hook, timer callback or notification that throws stops its actor: the error is
//   logged with the actor's type, the mailbox closes (queued and later requests fail with
//   MailboxError::Closed), the stopping and stopped hooks run, and the arbiter and the other
//   actors go on. An actor whose construction on its arbiter throws (start_with) never starts: the
//   error is logged and its mailbox closes the same way.
// - A supervised actor (Arbiter::start_supervised, every registry service) is restarted instead:
//   the failed instance's stopping and stopped hooks run, its timers, notifications and tasks go
//   with it, and a new instance from the factory takes over the same mailbox and address (the
//   request whose handler threw fails with MailboxError::Closed; the ones queued behind it are
//   served by the new instance). A new instance may take what it needs from the failed one in an
//   optional hook `void restarted(A& failed, Context<A>& ctx)`, which runs before its started
//   hook. Past Supervision::restarts restarts within its window the actor stops for good.
// - An actor runs until it calls ctx.stop() or the system stops; it is destroyed on its own thread.
// - The context is the actor's own: it is used only on the actor's thread (debug builds check it).
// - GCC 12 destroys twice a temporary built with braces (an aggregate `Msg{...}`, a braced list, a
//   lambda with captures) inside a co_await expression, when it has a destructor. Build such a
//   message before the co_await: `auto reply = addr.send(Msg{name}); auto r = co_await std::move(reply);`
//   (send() has queued the message already), or `Msg msg{name}; co_await addr.send(std::move(msg));`.
//   Messages of plain numbers are safe inline. The same holds for coroutine arguments.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "runtime/clock.h"
#include "runtime/error.h"
#include "runtime/reply.h"
#include "runtime/task.h"
#include "runtime/task_scope.h"

namespace runtime {

template <class A>
class Addr;
template <class A>
class Context;
template <class M>
class Recipient;

namespace detail {
template <class M, class = void>
struct reply_of {
    using type = void;
};
template <class M>
struct reply_of<M, std::void_t<typename M::Reply>> {
    using type = typename M::Reply;
};
}  // namespace detail

// The answer type of message M: M::Reply, or void when M declares none.
template <class M>
using reply_t = typename detail::reply_of<M>::type;

// What awaiting a request yields.
template <class M>
using RequestResult = commons::Result<reply_t<M>, MailboxError>;

// A handler that takes the reply slot: it answers now, or moves the slot into a task.
template <class A, class M>
concept DefersReply = requires(A& actor, M&& msg, Context<A>& ctx, ReplySlot<reply_t<M>>&& slot) {
    actor.handle(std::move(msg), ctx, std::move(slot));
};

// A handler whose return value is the answer.
template <class A, class M>
concept RepliesAtOnce = requires(A& actor, M&& msg, Context<A>& ctx) {
    { actor.handle(std::move(msg), ctx) } -> std::convertible_to<reply_t<M>>;
};

template <class A, class M>
concept Handles = DefersReply<A, M> || RepliesAtOnce<A, M>;

enum class ActorState : std::uint8_t { Starting, Running, Stopping, Stopped };

// How a supervised actor is restarted after a fault. At most `restarts` restarts fall within any
// `window` of its system's clock; the next fault stops it for good (its mailbox closes) and then
// `give_up` runs, if set.
struct Supervision {
    std::size_t restarts = 5;
    Duration window = std::chrono::minutes(1);
    std::function<void()> give_up;
};

// Names a timer of an actor's context; the default value names none.
struct TimerHandle {
    std::uint64_t id = 0;
    friend bool operator==(TimerHandle, TimerHandle) = default;
};

namespace detail {

struct Message {
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    // True when the message's requester has stopped waiting, so handling it would serve nobody.
    virtual bool requester_gone() const noexcept { return false; }
    // Lets go of the message: deletes it, or ends the part of a larger allocation that it is.
    virtual void dispose() noexcept { delete this; }

protected:
    virtual ~Message() = default;
};

struct MessageDisposer {
    void operator()(Message* message) const noexcept { message->dispose(); }
};
// How the mailbox, the actor's own queue and its timers hold a message.
using MessagePtr = std::unique_ptr<Message, MessageDisposer>;

template <class T, class... Args>
MessagePtr make_message(Args&&... args) {
    return MessagePtr(new T(std::forward<Args>(args)...));
}

template <class A>
struct Envelope : Message {
    virtual void deliver(A& actor, Context<A>& ctx) = 0;
};

// Hands the message to its handler, and the handler's answer (or the slot itself) to the slot.
template <class A, class M>
void handle_message(A& actor, Context<A>& ctx, M&& msg, ReplySlot<reply_t<M>>& slot) {
    if constexpr (DefersReply<A, M>) {
        actor.handle(std::move(msg), ctx, std::move(slot));
    } else if constexpr (std::is_void_v<reply_t<M>>) {
        actor.handle(std::move(msg), ctx);
        slot.send();
    } else {
        slot.send(actor.handle(std::move(msg), ctx));
    }
}

template <class A, class M>
class MessageEnvelope final : public Envelope<A> {
public:
    MessageEnvelope(M msg, ReplySlot<reply_t<M>> slot) : msg_(std::move(msg)), slot_(std::move(slot)) {}

    bool requester_gone() const noexcept override { return slot_.closed(); }

    void deliver(A& actor, Context<A>& ctx) override { handle_message(actor, ctx, std::move(msg_), slot_); }

private:
    M msg_;
    ReplySlot<reply_t<M>> slot_;
};

template <class A, class M>
struct RequestBlock;

// A request: the message and the slot it is answered through. It shares one allocation with the
// state of its answer's channel (RequestBlock), which goes with the last of the envelope, the slot
// and the requester's end. The envelope's part ends when the mailbox lets go of it, on the actor's
// thread as for any message: the message is destroyed then and an unanswered slot released.
template <class A, class M>
class RequestEnvelope final : public Envelope<A> {
public:
    using Reply = reply_t<M>;

    // The envelope, ready for the mailbox, and the requester's end of its channel.
    static std::pair<MessagePtr, ReplyReceiver<Reply>> make(M msg) {
        auto block = std::make_shared<RequestBlock<A, M>>(std::move(msg));
        RequestEnvelope& envelope = block->envelope;
        auto [slot, receiver] = channel_ends<Reply>(std::shared_ptr<OneShot<Reply>>(block, &block->state));
        envelope.slot_ = std::move(slot);
        envelope.block_ = std::move(block);
        return {MessagePtr(&envelope), std::move(receiver)};
    }

    explicit RequestEnvelope(M msg) : msg_(std::move(msg)) {}

    bool requester_gone() const noexcept override { return slot_.closed(); }

    void deliver(A& actor, Context<A>& ctx) override { handle_message(actor, ctx, std::move(*msg_), slot_); }

    void dispose() noexcept override {
        // Let go of last: it may hold the block's last reference, this envelope's memory among it.
        const auto block = std::move(block_);
        msg_.reset();
        slot_ = ReplySlot<Reply>();
    }

private:
    std::optional<M> msg_;
    ReplySlot<Reply> slot_;
    std::shared_ptr<void> block_;  // the envelope's own hold on its block, until disposed
};

template <class A, class M>
struct RequestBlock {
    explicit RequestBlock(M msg) : envelope(std::move(msg)) {}

    OneShot<reply_t<M>> state;
    RequestEnvelope<A, M> envelope;
};

template <class A, class F>
class CallbackEnvelope final : public Envelope<A> {
public:
    explicit CallbackEnvelope(F f) : f_(std::move(f)) {}
    void deliver(A& actor, Context<A>& ctx) override { f_(actor, ctx); }

private:
    F f_;
};

// Where a cell lives: its arbiter's executor, the arbiter itself (for the thread check of debug
// builds) and its system's clock.
struct CellSetup {
    Executor executor;
    const void* arbiter = nullptr;
    std::shared_ptr<Clock> clock;
};

// The untyped part of an actor: mailbox, own queue, timers, tasks and life cycle (actor.cpp). The
// typed Cell<A> below holds the actor itself.
class CellCore : public std::enable_shared_from_this<CellCore> {
public:
    static constexpr std::size_t kMailboxCapacity = 16;

    CellCore(CellSetup setup, const std::type_info& actor_type);
    CellCore(const CellCore&) = delete;
    CellCore& operator=(const CellCore&) = delete;
    virtual ~CellCore();

    const Executor& executor() const noexcept { return executor_; }
    const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }
    bool connected() const noexcept { return !closed_.load(std::memory_order_acquire); }

    // From any thread. False when the mailbox has closed; the message is then dropped, which
    // releases its reply slot.
    bool post_request(MessagePtr message) { return enqueue(std::move(message), true); }
    bool post_message(MessagePtr message) { return enqueue(std::move(message), false); }

    // From the actor's own thread only.
    void notify(MessagePtr message);
    TimerHandle start_timer(Duration delay, std::optional<Duration> period, MessagePtr callback);
    bool cancel_timer(TimerHandle handle);
    // Starts the body as a task of the actor; dropped unstarted once the actor stops.
    void spawn_scoped(asio::awaitable<void> body);
    // Closes the mailbox at once; the actor stops after its current turn.
    void request_stop() noexcept;
    ActorState state() const noexcept { return state_; }
    // Debug builds: ends the process when the calling thread is not the actor's.
    void check_thread() const noexcept;

    // Life cycle, driven by the arbiter on the actor's thread: begin() once the actor is in place,
    // stop_now() when the system stops. close_unstarted() from any thread before the cell is shared,
    // for an arbiter that takes no more actors, and on the actor's thread when it could not be built.
    void begin();
    void stop_now();
    void close_unstarted();
    // Logs an exception that left the actor's code, and stops the actor (a supervised one restarts
    // after the current turn).
    void failed(const char* where, std::exception_ptr error) noexcept;
    // Before the cell is shared: faults restart the actor (Cell<A> keeps the factory).
    void supervise(Supervision supervision) { supervision_.emplace(std::move(supervision)); }

protected:
    virtual void on_started() = 0;
    virtual void on_message(Message& message) = 0;
    virtual void on_stopping() = 0;
    virtual void on_stopped() = 0;
    virtual void on_destroy() noexcept = 0;
    // Replaces the failed actor by a new one from the factory; false when none could be built.
    virtual bool on_rebuild() noexcept = 0;

private:
    struct Timer;
    struct Item {
        MessagePtr message;
        std::uint64_t timer = 0;
    };

    bool enqueue(MessagePtr message, bool honour_capacity);
    void schedule_locked();
    void admit_waiting_locked(std::vector<MessagePtr>& gone);
    void run_turns();
    void finish_stop();
    // A fault's restart, on the actor's thread between turns; past the bound, the stop for good.
    void restart();
    void give_up();
    void close_mailbox();
    void arm(std::uint64_t id, Timer& timer, Duration delay);
    void timer_fired(std::uint64_t id);
    void deliver_timer(std::uint64_t id);
    // Runs one piece of the actor's code; false when it threw (the actor then stops).
    template <class F>
    bool guarded(const char* where, F&& f) noexcept;

    const Executor executor_;
    const void* const arbiter_;
    const std::shared_ptr<Clock> clock_;
    const std::type_info& actor_type_;

    // Mailbox, shared with senders on any thread.
    std::mutex mutex_;
    std::deque<MessagePtr> queue_;    // kMailboxCapacity requests, and what do_send adds
    std::deque<MessagePtr> waiting_;  // requests that found the queue full, in order
    bool scheduled_ = true;           // a turn is posted or running; set until begin()
    std::atomic<bool> closed_{false};

    // The actor's own thread only.
    std::deque<Item> local_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Timer>> timers_;
    std::uint64_t next_timer_ = 0;
    ActorState state_ = ActorState::Starting;
    bool stop_requested_ = false;
    std::optional<Supervision> supervision_;
    bool restart_requested_ = false;
    bool restarting_ = false;
    std::deque<TimePoint> restarts_;  // of the current window
    std::shared_ptr<TaskScope> tasks_ = std::make_shared<TaskScope>();
    std::shared_ptr<CellCore> self_;  // keeps a running actor alive without any address
};

template <class A>
class Cell;

template <class A, class M>
struct AddrTarget;

template <class R>
asio::awaitable<void> ignore_reply(asio::awaitable<commons::Result<R, MailboxError>> reply) {
    [[maybe_unused]] auto outcome = co_await std::move(reply);
}

}  // namespace detail

// What an actor's handlers, hooks, timer callbacks and tasks use to act on their own actor. Only
// valid on the actor's thread, during the actor's life (debug builds check the thread).
template <class A>
class Context {
public:
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Addr<A> address() const;
    // The arbiter's executor, for tasks independent of the actor (runtime::spawn_on).
    const Executor& executor() const noexcept { return cell()->executor(); }
    // The clock of the actor's timers: its system's.
    const std::shared_ptr<Clock>& clock() const noexcept { return cell()->clock(); }
    ActorState state() const noexcept { return cell()->state(); }

    // Ends the actor: its mailbox closes now, so new requests fail with MailboxError::Closed; after
    // the current turn the requests still queued fail the same way, timers and notifications are
    // dropped, its tasks are cancelled, and the stopping and stopped hooks run.
    void stop() noexcept { cell()->request_stop(); }

    // Queues a message to this actor in its own queue, ahead of the mailbox; no reply.
    template <class M>
    requires Handles<A, M>
    void notify(M msg) {
        cell()->notify(detail::make_message<detail::MessageEnvelope<A, M>>(std::move(msg), ReplySlot<reply_t<M>>()));
    }

    // Calls f(actor, ctx) through the actor's own queue once the delay has passed.
    template <class F>
    requires std::invocable<F&, A&, Context&> TimerHandle run_later(Duration delay, F f) {
        return cell()->start_timer(delay, std::nullopt,
                                   detail::make_message<detail::CallbackEnvelope<A, F>>(std::move(f)));
    }

    // Calls f(actor, ctx) through the actor's own queue at once and then every period, counted
    // from the end of the previous call.
    template <class F>
    requires std::invocable<F&, A&, Context&> TimerHandle run_interval(Duration period, F f) {
        return cell()->start_timer(Duration::zero(), period,
                                   detail::make_message<detail::CallbackEnvelope<A, F>>(std::move(f)));
    }

    // Handles msg as a notification once the delay has passed.
    template <class M>
    requires Handles<A, M> TimerHandle notify_later(M msg, Duration delay) {
        return cell()->start_timer(
            delay, std::nullopt,
            detail::make_message<detail::MessageEnvelope<A, M>>(std::move(msg), ReplySlot<reply_t<M>>()));
    }

    // True when the timer was still pending; its callback will not run.
    bool cancel(TimerHandle handle) { return cell()->cancel_timer(handle); }

    // Runs a task of this actor on its arbiter, after the current turn. The task ends with the
    // actor: see the rules above. Spawned once the actor has stopped, it never starts.
    template <class T>
    JoinHandle<T> spawn(asio::awaitable<T> task) const {
        auto prepared = detail::prepare_task<T>(std::move(task));
        cell()->spawn_scoped(std::move(prepared.body));
        return std::move(prepared.handle);
    }

private:
    friend class detail::Cell<A>;
    explicit Context(detail::Cell<A>* cell) noexcept : cell_(cell) {}

    detail::Cell<A>* cell() const noexcept {
        cell_->check_thread();
        return cell_;
    }

    detail::Cell<A>* cell_;
};

// The address of an actor: cheap to copy, usable from any thread. It stays valid after the actor
// has stopped; requests then fail with MailboxError::Closed.
template <class A>
class Addr {
public:
    // A request. The message enters the mailbox now; the awaitable yields the answer. Dropping the
    // awaitable unawaited withdraws the request.
    template <class M>
    requires Handles<A, M> asio::awaitable<RequestResult<M>> send(M msg)
    const { return request(std::move(msg)).receive(); }
    // As send(), giving up with MailboxError::Timeout once the timeout has passed on the calling
    // thread's clock (on an arbiter, its system's: runtime/clock.h).
    template <class M>
    requires Handles<A, M> asio::awaitable<RequestResult<M>> send(M msg, Duration timeout)
    const { return request(std::move(msg)).receive(timeout); }

    // As send(), the answer to come through the receiving end: for a caller that awaits it as an
    // operation of its own (runtime::async_receive), not as a coroutine. Dropping the receiver, or
    // cancelling its wait, withdraws the request. The request and its answer's channel are one
    // allocation.
    template <class M>
    requires Handles<A, M> ReplyReceiver<reply_t<M>> request(M msg)
    const {
        auto [message, receiver] = detail::RequestEnvelope<A, M>::make(std::move(msg));
        cell_->post_request(std::move(message));
        return std::move(receiver);
    }

    // Queues the message without waiting, whatever the mailbox holds; any answer is dropped. False
    // when the actor has stopped.
    template <class M>
    requires Handles<A, M>
    bool do_send(M msg) const {
        return cell_->post_message(
            detail::make_message<detail::MessageEnvelope<A, M>>(std::move(msg), ReplySlot<reply_t<M>>()));
    }

    // False once the actor has stopped.
    bool connected() const noexcept { return cell_->connected(); }

    template <class M>
    requires Handles<A, M> Recipient<M> recipient()
    const { return Recipient<M>(*this); }

    friend bool operator==(const Addr& a, const Addr& b) noexcept { return a.cell_ == b.cell_; }

private:
    friend class detail::Cell<A>;
    friend class Context<A>;
    friend class Arbiter;
    template <class, class>
    friend struct detail::AddrTarget;

    explicit Addr(std::shared_ptr<detail::Cell<A>> cell) noexcept : cell_(std::move(cell)) {}

    std::shared_ptr<detail::Cell<A>> cell_;
};

namespace detail {

template <class M>
struct RecipientTarget {
    virtual ~RecipientTarget() = default;
    virtual ReplyReceiver<reply_t<M>> request(M msg) const = 0;
    virtual bool tell(M msg) const = 0;
    virtual bool connected() const noexcept = 0;
};

template <class A, class M>
struct AddrTarget final : RecipientTarget<M> {
    explicit AddrTarget(Addr<A> a) : addr(std::move(a)) {}
    ReplyReceiver<reply_t<M>> request(M msg) const override { return addr.request(std::move(msg)); }
    bool tell(M msg) const override { return addr.do_send(std::move(msg)); }
    bool connected() const noexcept override { return addr.connected(); }

    Addr<A> addr;
};

}  // namespace detail

// The address of any actor that handles M, whatever its type: for subscribers.
template <class M>
class Recipient {
public:
    template <class A>
    requires Handles<A, M> Recipient(Addr<A> addr)  // NOLINT: implicit, like a base-class conversion
        : target_(std::make_shared<const detail::AddrTarget<A, M>>(std::move(addr))) {}

    asio::awaitable<RequestResult<M>> send(M msg) const { return request(std::move(msg)).receive(); }
    asio::awaitable<RequestResult<M>> send(M msg, Duration timeout) const {
        return request(std::move(msg)).receive(timeout);
    }
    bool do_send(M msg) const { return target_->tell(std::move(msg)); }
    bool connected() const noexcept { return target_->connected(); }

private:
    ReplyReceiver<reply_t<M>> request(M msg) const { return target_->request(std::move(msg)); }

    std::shared_ptr<const detail::RecipientTarget<M>> target_;
};

// Hands a copy of the event to every recipient that is still connected, each as a request awaited
// by a task of its own on the executor, so that a slow recipient delays nobody. Answers and
// failures are ignored.
template <class M, class Range>
void broadcast(const Executor& executor, Range&& recipients, const M& event) {
    for (const Recipient<M>& recipient : recipients) {
        if (!recipient.connected()) continue;
        detail::start_task(executor, detail::ignore_reply<reply_t<M>>(recipient.send(M(event))));
    }
}

namespace detail {

template <class A>
class Cell final : public CellCore {
public:
    explicit Cell(CellSetup setup) : CellCore(std::move(setup), typeid(A)), context_(this) {}

    // Before the cell is shared: each fault builds a new actor with `factory` (see Supervision).
    void supervise(std::function<A()> factory, Supervision supervision) {
        factory_ = std::move(factory);
        CellCore::supervise(std::move(supervision));
    }
    // On the actor's thread: the first instance of a supervised actor, from its factory.
    void start_supervised() { start(factory_); }

    // On the actor's thread: builds the actor and starts it, unless the cell closed first. An actor
    // that cannot be built never starts.
    template <class F>
    void start(F& make) {
        if (state() != ActorState::Starting) return;
        try {
            actor_.emplace(make());
        } catch (...) {
            failed("construction", std::current_exception());
            close_unstarted();
            return;
        }
        begin();
    }

    Addr<A> address() { return Addr<A>(std::static_pointer_cast<Cell>(shared_from_this())); }

protected:
    void on_started() override {
        if constexpr (requires(A & a, Context<A> & c) { a.started(c); }) actor_->started(context_);
    }
    void on_message(Message& message) override { static_cast<Envelope<A>&>(message).deliver(*actor_, context_); }
    void on_stopping() override {
        if constexpr (requires(A & a, Context<A> & c) { a.stopping(c); }) actor_->stopping(context_);
    }
    void on_stopped() override {
        if constexpr (requires(A & a, Context<A> & c) { a.stopped(c); }) actor_->stopped(context_);
    }
    void on_destroy() noexcept override { actor_.reset(); }
    bool on_rebuild() noexcept override {
        // The failed instance's tasks are gone, so it may be moved aside while the new one is built in place.
        std::optional<A> failed_one(std::move(actor_));
        actor_.reset();
        try {
            actor_.emplace(factory_());
        } catch (...) {
            failed("construction", std::current_exception());
            return false;
        }
        if constexpr (requires(A & a, A & old, Context<A> & c) { a.restarted(old, c); }) {
            try {
                actor_->restarted(*failed_one, context_);
            } catch (...) {
                failed("restarted hook", std::current_exception());
                actor_.reset();
                return false;
            }
        }
        return true;
    }

private:
    std::optional<A> actor_;
    Context<A> context_;
    std::function<A()> factory_;
};

}  // namespace detail

template <class A>
Addr<A> Context<A>::address() const {
    return cell()->address();
}

}  // namespace runtime
