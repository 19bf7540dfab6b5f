// One-shot reply channels: the answer to one request.
//
//     auto [slot, receiver] = runtime::reply_channel<int>();
//     hand_over(std::move(slot));                       // whoever answers calls slot.send(42)
//     auto answer = co_await std::move(receiver).receive(std::chrono::seconds(120));
//     // answer: 42, MailboxError::Closed when the slot was dropped unanswered,
//     //         MailboxError::Timeout when the deadline passed first
//
// The two ends may live on different threads. The answer wakes the receiving coroutine on its own
// executor. Dropping the receiver (or giving up at the deadline) is visible to the sender through
// closed(), which is how actors skip requests nobody waits for any more. A deadline runs on the
// receiving thread's clock (runtime/clock.h) unless one is given. The wait takes part in Asio's
// per-operation cancellation: cancelled, it ends with MailboxError::Timeout as a deadline does.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/result.h"
#include "runtime/clock.h"
#include "runtime/error.h"
#include "runtime/parked_handler.h"

namespace runtime {

template <class T>
class ReplySlot;
template <class T>
class ReplyReceiver;

namespace detail {

template <class T>
using stored_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The untyped half of a one-shot channel: completion, the receiver-gone flag and the parked
// wake-up of a waiting receiver. Shared by both ends.
class OneShotCore {
public:
    enum class Outcome : std::uint8_t { Value, Released, TimedOut, Cancelled };

    bool receiver_gone() const noexcept { return receiver_gone_.load(std::memory_order_acquire); }
    void mark_receiver_gone() noexcept { receiver_gone_.store(true, std::memory_order_release); }

    // The outcome when the channel is done already. Once it is, the value no longer changes.
    std::optional<Outcome> outcome_now() const noexcept {
        if (!done_.load(std::memory_order_acquire)) return std::nullopt;
        return has_value_ ? Outcome::Value : Outcome::Released;
    }

    // Suspends the calling coroutine until the sender answers or lets go, or until the deadline
    // (armed, when there is one, once the wait is in place) expires. The wake-up runs on the calling
    // coroutine's executor. The deadline lives in the caller's frame.
    static asio::awaitable<Outcome> wait(std::shared_ptr<OneShotCore> self, Timer* deadline);

    // The same wait without a deadline, for a handler already type-erased: it is called with the
    // outcome on `executor`, never inline.
    static void park_waiter(const std::shared_ptr<OneShotCore>& self,
                            asio::any_completion_handler<void(Outcome)> handler, const Executor& executor);

protected:
    // Marks the channel done, once, and wakes a waiting receiver. Called with mutex_ held.
    void finish_locked(bool with_value);

    std::mutex mutex_;
    // Set once, under mutex_, after the value is in place; read without it.
    std::atomic<bool> done_{false};
    bool has_value_ = false;

private:
    struct Initiation;
    struct CancelWait;
    // Parks the receiver's handler, with mutex_ held; false when the answer was in already (the
    // handler is then completed through a post all the same).
    template <class Handler>
    bool park_locked(Handler&& handler, const Executor& executor, std::shared_ptr<OneShotCore> self);
    // The deadline passed, or the wait was cancelled: the receiver gives up unless the answer is in.
    void give_up(Outcome why);

    std::atomic<bool> receiver_gone_{false};
    ParkedHandler<Outcome> waiter_{mutex_};
};

template <class T>
class OneShot final : public OneShotCore {
public:
    // Strong guarantee: when building the value throws, nothing changes and the exception goes on
    // to the sender, whose slot still holds the channel.
    template <class... U>
    void set(U&&... value) {
        std::lock_guard lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        if (receiver_gone()) {
            finish_locked(false);
            return;
        }
        value_.emplace(std::forward<U>(value)...);
        finish_locked(true);
    }

    void release() {
        std::lock_guard lock(mutex_);
        if (!done_.load(std::memory_order_relaxed)) finish_locked(false);
    }

    // Once the outcome is Value (seen through outcome_now() or the waiter's wake-up, either of which
    // orders it after the sender's write), by the receiver alone.
    stored_t<T> take() { return std::move(*value_); }

private:
    std::optional<stored_t<T>> value_;
};

// The two ends of a channel on a state the caller made: an actor's request keeps it in the same
// allocation as its envelope (runtime/actor.h).
template <class T>
std::pair<ReplySlot<T>, ReplyReceiver<T>> channel_ends(std::shared_ptr<OneShot<T>> state);

template <class T>
asio::awaitable<commons::Result<T, MailboxError>> receive_reply(ReplyReceiver<T> receiver,
                                                                std::optional<Duration> timeout,
                                                                std::shared_ptr<Clock> clock);

struct ReceiveInitiation;
template <class T, class Handler>
struct ReplyCompletion;
template <class T>
asio::awaitable<commons::Result<T, MailboxError>> receive_now_or_wait(ReplyReceiver<T> receiver);

}  // namespace detail

// The sending end. Move-only; send() answers once. Dropping an unanswered slot wakes the receiver at
// once with MailboxError::Closed. A default-constructed slot belongs to a message sent without
// waiting: answers go nowhere.
template <class T>
class ReplySlot {
public:
    ReplySlot() noexcept = default;
    ReplySlot(ReplySlot&& other) noexcept = default;
    ReplySlot& operator=(ReplySlot&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ReplySlot() { release(); }

    // When building the answer throws, the exception goes on to the caller and the slot stays
    // unanswered: dropping it then wakes the receiver with MailboxError::Closed.
    template <class V>
    requires(!std::is_void_v<T> && std::constructible_from<T, V&&>) void send(V&& value) {
        if (!state_) return;
        state_->set(std::forward<V>(value));
        state_.reset();
    }
    void send() requires std::is_void_v<T> {
        if (auto state = std::move(state_)) state->set();
    }

    // True when a requester was waiting for this answer and has stopped waiting. Never true for a
    // message sent without waiting, nor once the slot has answered.
    bool closed() const noexcept { return state_ && state_->receiver_gone(); }

private:
    template <class U>
    friend std::pair<ReplySlot<U>, ReplyReceiver<U>> detail::channel_ends(std::shared_ptr<detail::OneShot<U>>);

    explicit ReplySlot(std::shared_ptr<detail::OneShot<T>> state) noexcept : state_(std::move(state)) {}
    void release() noexcept {
        if (auto state = std::move(state_)) state->release();
    }

    std::shared_ptr<detail::OneShot<T>> state_;
};

// The receiving end. Move-only; receive() consumes it.
template <class T>
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&& other) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        if (this != &other) {
            give_up();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ReplyReceiver() { give_up(); }

    // The answer, or MailboxError::Closed when the slot was dropped unanswered.
    asio::awaitable<commons::Result<T, MailboxError>> receive() &&;
    // As receive(), or MailboxError::Timeout once the timeout has passed on the clock (by default
    // the calling thread's); the sender then sees the receiver gone.
    asio::awaitable<commons::Result<T, MailboxError>> receive(Duration timeout,
                                                             std::shared_ptr<Clock> clock = current_clock()) && {
        return detail::receive_reply<T>(std::move(*this), timeout, std::move(clock));
    }

private:
    template <class U>
    friend std::pair<ReplySlot<U>, ReplyReceiver<U>> detail::channel_ends(std::shared_ptr<detail::OneShot<U>>);
    template <class U>
    friend asio::awaitable<commons::Result<U, MailboxError>> detail::receive_reply(ReplyReceiver<U>,
                                                                                   std::optional<Duration>,
                                                                                   std::shared_ptr<Clock>);
    friend struct detail::ReceiveInitiation;
    template <class U, class Handler>
    friend struct detail::ReplyCompletion;
    template <class U>
    friend asio::awaitable<commons::Result<U, MailboxError>> detail::receive_now_or_wait(ReplyReceiver<U>);

    explicit ReplyReceiver(std::shared_ptr<detail::OneShot<T>> state) noexcept : state_(std::move(state)) {}
    void give_up() noexcept {
        if (auto state = std::move(state_)) state->mark_receiver_gone();
    }

    std::shared_ptr<detail::OneShot<T>> state_;
};

namespace detail {

template <class T>
std::pair<ReplySlot<T>, ReplyReceiver<T>> channel_ends(std::shared_ptr<OneShot<T>> state) {
    ReplySlot<T> slot(state);
    return {std::move(slot), ReplyReceiver<T>(std::move(state))};
}

}  // namespace detail

template <class T>
std::pair<ReplySlot<T>, ReplyReceiver<T>> reply_channel() {
    return detail::channel_ends<T>(std::make_shared<detail::OneShot<T>>());
}

namespace detail {

template <class T>
commons::Result<T, MailboxError> result_of(OneShotCore::Outcome outcome, OneShot<T>& state) {
    if (outcome == OneShotCore::Outcome::Value) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return state.take();
        }
    }
    return commons::Err{outcome == OneShotCore::Outcome::Released ? MailboxError::Closed : MailboxError::Timeout};
}

// Completes a receive's handler with the answer. It holds the receiving end, so that the sender sees
// the receiver gone when the wait is dropped (the handler destroyed unrun); it shows the handler's
// cancellation slot, so that Asio's per-operation cancellation reaches the parked wait.
template <class T, class Handler>
struct ReplyCompletion {
    using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
    cancellation_slot_type get_cancellation_slot() const noexcept {
        return asio::get_associated_cancellation_slot(handler);
    }

    void operator()(OneShotCore::Outcome outcome) {
        auto result = result_of<T>(outcome, *receiver.state_);
        std::move(handler)(std::move(result));
    }

    Handler handler;
    ReplyReceiver<T> receiver;
};

struct ReceiveInitiation {
    template <class Handler, class T>
    void operator()(Handler handler, ReplyReceiver<T> receiver) const {
        const Executor executor = asio::get_associated_executor(handler);
        auto state = receiver.state_;
        OneShotCore::park_waiter(state,
                                 asio::any_completion_handler<void(OneShotCore::Outcome)>(
                                     ReplyCompletion<T, Handler>{std::move(handler), std::move(receiver)}),
                                 executor);
    }
};

}  // namespace detail

namespace detail {

// Every request's answer comes this way: at once when it is in already (several requests in flight
// find most answers there), else through one asynchronous operation that parks the waiter, with no
// further coroutine around it.
template <class T>
asio::awaitable<commons::Result<T, MailboxError>> receive_now_or_wait(ReplyReceiver<T> receiver) {
    if (const auto outcome = receiver.state_->outcome_now()) co_return result_of<T>(*outcome, *receiver.state_);
    // No temporaries in a co_await expression: GCC 12 destroys them twice.
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(commons::Result<T, MailboxError>)>(
        ReceiveInitiation{}, asio::use_awaitable, std::move(receiver));
    co_return co_await std::move(waiting);
}

}  // namespace detail

template <class T>
asio::awaitable<commons::Result<T, MailboxError>> ReplyReceiver<T>::receive() && {
    return detail::receive_now_or_wait<T>(std::move(*this));
}

// The answer as an asynchronous operation, for a caller that awaits it with a completion token of its own (a
// cancellation slot bound to it, say) rather than through receive()'s coroutine: it completes with the answer or
// MailboxError::Closed on the token's executor, never inline, and takes part in per-operation cancellation as
// receive() does. Build the operation before the co_await expression (see receive_now_or_wait).
template <class T, class Token>
auto async_receive(ReplyReceiver<T> receiver, Token&& token) {
    return asio::async_initiate<Token, void(commons::Result<T, MailboxError>)>(detail::ReceiveInitiation{}, token,
                                                                                std::move(receiver));
}

namespace detail {

template <class T>
asio::awaitable<commons::Result<T, MailboxError>> receive_reply(ReplyReceiver<T> receiver,
                                                                std::optional<Duration> timeout,
                                                                std::shared_ptr<Clock> clock) {
    auto outcome = receiver.state_->outcome_now();
    if (!outcome) {
        // Goes with this frame, and cancels itself, when the wait has ended.
        std::optional<Timer> deadline;
        if (timeout) {
            // No temporaries in a co_await expression: GCC 12 destroys them twice.
            const Executor executor = co_await asio::this_coro::executor;
            if (!clock) clock = current_clock();
            deadline.emplace(executor, std::move(clock));
            deadline->expires_after(*timeout);
        }
        auto wait = OneShotCore::wait(receiver.state_, deadline ? &*deadline : nullptr);
        outcome = co_await std::move(wait);
    }
    co_return result_of<T>(*outcome, *receiver.state_);
}

}  // namespace detail
}  // namespace runtime
