// Bounded many-to-one channels, between tasks and between plain threads.
//
//     auto [tx, rx] = runtime::channel<Event>(256);
//     co_await tx.send(event);                       // a task: waits while 256 values wait
//     tx.blocking_send(event);                       // a thread outside any run time: blocks instead
//     tx.try_send(event);                            // never waits: false when full
//     while (auto event = co_await rx.receive()) ... // or rx.blocking_receive() on a plain thread
//
// Senders are copies of one another. When the last copy is gone (or has called release()), the
// receiver still takes every value sent before and then sees the end: receive() yields nothing from
// then on. When the receiver is gone (or has called close()), sends fail, sends waiting for room
// fail at once, and every value still in the channel is dropped, with whatever it holds (a reply
// sender, say). Values are taken in the order they entered; senders that wait for room enter in the
// order they started waiting, whether tasks or threads.
//
// Any thread may use any half; one receive waits at a time. A waiting task resumes on its own
// executor, never inline on the sender's thread; a task's wait still pending when its execution
// context is destroyed is dropped with it (a receiver in that task's frame goes too, which closes
// the channel). Waits take part in Asio's per-operation cancellation: a cancelled send yields false
// and its value is dropped, a cancelled receive yields nothing and the channel stays open.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.h"
#include "runtime/parked_handler.h"

namespace runtime {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity);

namespace detail {

template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
public:
    explicit ChannelState(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // A sender waiting for room: a task (its handler parked) or a thread (woken through changed_). Its
    // task is guarded by a mutex of its own, taken inside the state's: the shutdown of the task's loop
    // may abandon it after the state is gone.
    struct PendingSend {
        explicit PendingSend(T v) : value(std::move(v)) {}
        std::optional<T> value;  // moved into the queue when let in
        std::mutex guard;
        ParkedHandler<bool> task{guard};
        bool blocking = false;
        std::optional<bool> outcome;  // of a blocking sender, guarded by the state's mutex
    };

    // --- sending ---

    // Puts the value in when there is room and nobody waits before it. The value stays with the
    // caller otherwise.
    enum class Attempt { Sent, Full, Closed };
    Attempt try_put(T& value) {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) return Attempt::Closed;
        if (queue_.size() >= capacity_ || !pending_.empty()) return Attempt::Full;
        queue_.push_back(std::move(value));
        wake_receiver_locked();
        return Attempt::Sent;
    }

    bool blocking_put(T value) {
        std::unique_lock lock(mutex_);
        if (receiver_gone_) return false;
        if (queue_.size() < capacity_ && pending_.empty()) {
            queue_.push_back(std::move(value));
            wake_receiver_locked();
            return true;
        }
        auto pending = std::make_shared<PendingSend>(std::move(value));
        pending->blocking = true;
        pending_.push_back(pending);
        wait_blocked(lock, [&] { return pending->outcome.has_value(); });
        return *pending->outcome;
    }

    struct SendInitiation {
        template <class Handler>
        void operator()(Handler handler, std::shared_ptr<PendingSend> pending) const {
            const Executor executor = asio::get_associated_executor(handler);
            std::lock_guard lock(state->mutex_);
            std::lock_guard task_lock(pending->guard);
            pending->task.park(std::move(handler), executor, pending, CancelSend{state, pending});
            if (state->receiver_gone_) {
                pending->task.complete(false);
            } else if (state->queue_.size() < state->capacity_ && state->pending_.empty()) {
                // Room came while the task was on its way here.
                state->queue_.push_back(std::move(*pending->value));
                state->wake_receiver_locked();
                pending->task.complete(true);
            } else {
                state->pending_.push_back(std::move(pending));
            }
        }
        std::shared_ptr<ChannelState> state;
    };

    struct CancelSend {
        void operator()(asio::cancellation_type type) const {
            if (!cancels(type)) return;
            auto s = state.lock();
            auto p = pending.lock();
            if (!s || !p) return;
            std::optional<T> dropped;
            {
                std::lock_guard lock(s->mutex_);
                if (!std::erase(s->pending_, p)) return;  // let in or failed already
                dropped = std::move(p->value);
                std::lock_guard task_lock(p->guard);
                p->task.complete(false);
            }
        }
        std::weak_ptr<ChannelState> state;
        std::weak_ptr<PendingSend> pending;
    };

    void sender_group_gone() {
        std::lock_guard lock(mutex_);
        senders_gone_ = true;
        wake_receiver_locked();
    }

    bool receiver_gone() {
        std::lock_guard lock(mutex_);
        return receiver_gone_;
    }

    bool ready() {
        std::lock_guard lock(mutex_);
        return !queue_.empty() || senders_gone_ || receiver_gone_;
    }

    // --- receiving ---

    // A value, or nothing when there is none yet (ended false) or never will be (ended true).
    std::optional<T> try_take(bool& ended) {
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            ended = false;
            if (!queue_.empty()) {
                value = std::move(queue_.front());
                queue_.pop_front();
                let_one_in_locked();
            } else {
                ended = senders_gone_ || receiver_gone_;
            }
        }
        return value;
    }

    std::optional<T> blocking_take() {
        std::unique_lock lock(mutex_);
        wait_blocked(lock, [&] { return !queue_.empty() || senders_gone_ || receiver_gone_; });
        if (queue_.empty()) return std::nullopt;
        std::optional<T> value(std::move(queue_.front()));
        queue_.pop_front();
        let_one_in_locked();
        return value;
    }

    // Completes with true when something may be there (a value or the end), false when cancelled.
    struct ReceiveInitiation {
        template <class Handler>
        void operator()(Handler handler) const {
            const Executor executor = asio::get_associated_executor(handler);
            std::lock_guard lock(state->mutex_);
            state->receive_waiter_.park(std::move(handler), executor, state, CancelReceive{state});
            if (!state->queue_.empty() || state->senders_gone_ || state->receiver_gone_) {
                state->receive_waiter_.complete(true);
            }
        }
        std::shared_ptr<ChannelState> state;
    };

    struct CancelReceive {
        void operator()(asio::cancellation_type type) const {
            if (!cancels(type)) return;
            if (auto s = state.lock()) {
                std::lock_guard lock(s->mutex_);
                s->receive_waiter_.complete(false);
            }
        }
        std::weak_ptr<ChannelState> state;
    };

    void close() {
        std::deque<T> dropped;
        std::deque<std::shared_ptr<PendingSend>> failed;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return;
            receiver_gone_ = true;
            dropped.swap(queue_);
            failed.swap(pending_);
            for (const auto& pending : failed)
                finish_locked(*pending, false);
            receive_waiter_.complete(true);
            notify_blocked_locked();
        }
        // The values go unlocked: what they hold may use this channel.
    }

private:
    void wake_receiver_locked() {
        receive_waiter_.complete(true);
        notify_blocked_locked();
    }

    // A blocking sender or receiver waits on changed_ until `done`; tasks never do, and a value passed
    // between tasks skips the notification when no thread waits.
    template <class Done>
    void wait_blocked(std::unique_lock<std::mutex>& lock, Done done) {
        ++blocked_;
        changed_.wait(lock, done);
        --blocked_;
    }
    void notify_blocked_locked() {
        if (blocked_ > 0) changed_.notify_all();
    }

    void finish_locked(PendingSend& pending, bool delivered) {
        if (pending.blocking) {
            pending.outcome = delivered;
        } else {
            std::lock_guard task_lock(pending.guard);
            pending.task.complete(delivered);
        }
    }

    // A task that waits for room and whose loop has not abandoned it.
    static bool still_waiting(PendingSend& pending) {
        if (pending.blocking) return true;
        std::lock_guard task_lock(pending.guard);
        return pending.task.parked();
    }

    // A value was taken: the first sender waiting for room comes in. Senders whose task has gone
    // with its execution context are passed over.
    void let_one_in_locked() {
        while (!pending_.empty() && queue_.size() < capacity_) {
            auto pending = std::move(pending_.front());
            pending_.pop_front();
            if (!still_waiting(*pending)) continue;
            queue_.push_back(std::move(*pending->value));
            finish_locked(*pending, true);
        }
        notify_blocked_locked();
    }

    std::mutex mutex_;
    std::condition_variable changed_;  // for the threads that block on either end
    std::size_t blocked_ = 0;          // the threads waiting on changed_
    const std::size_t capacity_;
    std::deque<T> queue_;
    std::deque<std::shared_ptr<PendingSend>> pending_;
    ParkedHandler<bool> receive_waiter_{mutex_};
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
};

// Shared by every copy of a sender; its end is the end of sending.
template <class T>
struct SenderGroup {
    explicit SenderGroup(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {}
    SenderGroup(const SenderGroup&) = delete;
    SenderGroup& operator=(const SenderGroup&) = delete;
    ~SenderGroup() { state->sender_group_gone(); }

    std::shared_ptr<ChannelState<T>> state;
};

template <class T>
asio::awaitable<bool> send_value(std::shared_ptr<SenderGroup<T>> group, T value) {
    if (!group) co_return false;
    auto state = group->state;
    switch (state->try_put(value)) {
        case ChannelState<T>::Attempt::Sent: co_return true;
        case ChannelState<T>::Attempt::Closed: co_return false;
        case ChannelState<T>::Attempt::Full: break;
    }
    auto pending = std::make_shared<typename ChannelState<T>::PendingSend>(std::move(value));
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
        typename ChannelState<T>::SendInitiation{state}, asio::use_awaitable, std::move(pending));
    co_return co_await std::move(waiting);
}

}  // namespace detail

// The sending half: cheap to copy, usable from any thread.
template <class T>
class ChannelSender {
public:
    // Waits while the channel is full. False when the receiver is gone (the value is dropped then),
    // or when this copy was released.
    asio::awaitable<bool> send(T value) const { return detail::send_value<T>(group_, std::move(value)); }

    // Sends without waiting; false when the channel is full or the receiver is gone.
    bool try_send(T value) const {
        return group_ && group_->state->try_put(value) == detail::ChannelState<T>::Attempt::Sent;
    }

    // For threads outside any run time: blocks the calling thread while the channel is full. False
    // when the receiver is gone.
    bool blocking_send(T value) const { return group_ && group_->state->blocking_put(std::move(value)); }

    // True when the receiver is gone, or this copy was released.
    bool closed() const { return !group_ || group_->state->receiver_gone(); }

    // This copy lets go; once every copy has, the receiver sees the end after the values sent.
    void release() noexcept { group_.reset(); }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> channel<T>(std::size_t);
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
        : group_(std::make_shared<detail::SenderGroup<T>>(std::move(state))) {}

    std::shared_ptr<detail::SenderGroup<T>> group_;
};

// The receiving half: move-only; one receive at a time.
template <class T>
class ChannelReceiver {
public:
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelReceiver() { close(); }

    // The next value in the order sent; nothing once every sender is gone and every value was
    // taken, after close(), or when the wait was cancelled.
    asio::awaitable<std::optional<T>> receive() {
        auto state = state_;
        for (;;) {
            if (!state) co_return std::nullopt;
            bool ended = false;
            if (auto value = state->try_take(ended)) co_return value;
            if (ended) co_return std::nullopt;
            auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
                typename detail::ChannelState<T>::ReceiveInitiation{state}, asio::use_awaitable);
            if (!co_await std::move(waiting)) co_return std::nullopt;  // cancelled
        }
    }

    // For threads outside any run time: blocks the calling thread until there is a value or the end.
    std::optional<T> blocking_receive() { return state_ ? state_->blocking_take() : std::nullopt; }

    // True when a receive would not wait: a value is there, or the channel has ended.
    bool ready() const { return !state_ || state_->ready(); }

    // A value when one waits; never blocks.
    std::optional<T> try_receive() {
        bool ended = false;
        return state_ ? state_->try_take(ended) : std::nullopt;
    }

    // Refuses further values, fails the sends that wait and drops the values queued.
    void close() {
        if (auto state = std::move(state_)) state->close();
    }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> channel<T>(std::size_t);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding up to `capacity` values (at least one) that nobody has received yet.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace runtime
