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
// closed(), which is how actors skip requests nobody waits for any more.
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

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "runtime/error.h"

namespace runtime {

namespace asio = boost::asio;

// Executors are type-erased everywhere in the runtime: arbiters, the process-wide run time's strands
// and a test's own io_context all fit.
using Executor = asio::any_io_executor;
using Duration = std::chrono::steady_clock::duration;

template <class T>
class ReplySlot;
template <class T>
class ReplyReceiver;

namespace detail {

template <class T>
using stored_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct Waiter;  // the receiving coroutine's wake-up (reply.cpp)

// The untyped half of a one-shot channel: completion, the receiver-gone flag and the wake-up of a
// waiting coroutine. Shared by both ends.
class OneShotCore : public std::enable_shared_from_this<OneShotCore> {
public:
    enum class Outcome : std::uint8_t { Value, Released, TimedOut, Cancelled };

    bool receiver_gone() const noexcept { return receiver_gone_.load(std::memory_order_acquire); }
    void mark_receiver_gone() noexcept { receiver_gone_.store(true, std::memory_order_release); }

    // Suspends the calling coroutine until the sender answers or lets go, or until the timeout
    // passes (none: no deadline). The wake-up runs on the calling coroutine's executor.
    static asio::awaitable<Outcome> wait(std::shared_ptr<OneShotCore> self, std::optional<Duration> timeout);

protected:
    // Marks the channel done, once, and wakes a waiting receiver. Called with mutex_ held.
    void finish_locked(bool with_value);

    std::mutex mutex_;
    bool done_ = false;
    bool has_value_ = false;

private:
    friend struct WaitRegistration;
    void signal_waiter();

    std::atomic<bool> receiver_gone_{false};
    Waiter* waiter_ = nullptr;  // guarded by mutex_
    Executor waiter_executor_;  // guarded by mutex_
};

template <class T>
class OneShot final : public OneShotCore {
public:
    template <class... U>
    void set(U&&... value) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        if (receiver_gone()) {
            finish_locked(false);
            return;
        }
        value_.emplace(std::forward<U>(value)...);
        finish_locked(true);
    }

    void release() {
        std::lock_guard lock(mutex_);
        if (!done_) finish_locked(false);
    }

    stored_t<T> take() {
        std::lock_guard lock(mutex_);
        return std::move(*value_);
    }

private:
    std::optional<stored_t<T>> value_;
};

template <class T>
asio::awaitable<commons::Result<T, MailboxError>> receive_reply(ReplyReceiver<T> receiver,
                                                                std::optional<Duration> timeout);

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

    template <class V>
    requires(!std::is_void_v<T> && std::constructible_from<T, V&&>) void send(V&& value) {
        if (auto state = std::move(state_)) state->set(std::forward<V>(value));
    }
    void send() requires std::is_void_v<T> {
        if (auto state = std::move(state_)) state->set();
    }

    // True when a requester was waiting for this answer and has stopped waiting. Never true for a
    // message sent without waiting, nor once the slot has answered.
    bool closed() const noexcept { return state_ && state_->receiver_gone(); }

private:
    template <class U>
    friend std::pair<ReplySlot<U>, ReplyReceiver<U>> reply_channel();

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
    asio::awaitable<commons::Result<T, MailboxError>> receive() && {
        return detail::receive_reply<T>(std::move(*this), std::nullopt);
    }
    // As receive(), or MailboxError::Timeout once the timeout has passed; the sender then sees the
    // receiver gone.
    asio::awaitable<commons::Result<T, MailboxError>> receive(Duration timeout) && {
        return detail::receive_reply<T>(std::move(*this), timeout);
    }

private:
    template <class U>
    friend std::pair<ReplySlot<U>, ReplyReceiver<U>> reply_channel();
    template <class U>
    friend asio::awaitable<commons::Result<U, MailboxError>> detail::receive_reply(ReplyReceiver<U>,
                                                                                   std::optional<Duration>);

    explicit ReplyReceiver(std::shared_ptr<detail::OneShot<T>> state) noexcept : state_(std::move(state)) {}
    void give_up() noexcept {
        if (auto state = std::move(state_)) state->mark_receiver_gone();
    }

    std::shared_ptr<detail::OneShot<T>> state_;
};

template <class T>
std::pair<ReplySlot<T>, ReplyReceiver<T>> reply_channel() {
    auto state = std::make_shared<detail::OneShot<T>>();
    return {ReplySlot<T>(state), ReplyReceiver<T>(state)};
}

namespace detail {

template <class T>
asio::awaitable<commons::Result<T, MailboxError>> receive_reply(ReplyReceiver<T> receiver,
                                                                std::optional<Duration> timeout) {
    auto wait = OneShotCore::wait(receiver.state_, timeout);
    const auto outcome = co_await std::move(wait);
    if (outcome == OneShotCore::Outcome::Value) {
        if constexpr (std::is_void_v<T>) {
            co_return commons::Result<void, MailboxError>{};
        } else {
            co_return receiver.state_->take();
        }
    }
    co_return commons::Err{outcome == OneShotCore::Outcome::Released ? MailboxError::Closed : MailboxError::Timeout};
}

}  // namespace detail
}  // namespace runtime
