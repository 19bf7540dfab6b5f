#include "platform/linux/sleep_events.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::linux::power {

namespace asio = boost::asio;
// Resumes a waiting task with the outcome, through the task's executor: never inline on the sending thread.
using Completion = std::function<void(bool)>;

struct detail::SleepEventState {
    std::mutex mutex;
    std::condition_variable taken;   // a queued event was taken, or the receiver left
    std::condition_variable queued;  // an event was queued, or the sender left
    bool event = false;
    bool sender_alive = true;
    bool receiver_alive = true;
    Completion waiter;  // of an async_receive waiting for an event
};

namespace {

template <class Handler>
Completion completion_of(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](bool value) {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, value] { std::move (*shared)(value); });
    };
}

}  // namespace

std::pair<SleepEventSender, SleepEventReceiver> sleep_event_channel() {
    auto state = std::make_shared<detail::SleepEventState>();
    return {SleepEventSender(state), SleepEventReceiver(state)};
}

SleepEventSender& SleepEventSender::operator=(SleepEventSender&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
}

bool SleepEventSender::send() {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->taken.wait(lock, [&] { return !state_->event || !state_->receiver_alive; });
    if (!state_->receiver_alive) return false;
    if (state_->waiter) {
        Completion waiter = std::exchange(state_->waiter, nullptr);
        lock.unlock();
        waiter(true);
        return true;
    }
    state_->event = true;
    lock.unlock();
    state_->queued.notify_all();
    return true;
}

void SleepEventSender::release() {
    if (!state_) return;
    Completion waiter;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
        waiter = std::exchange(state_->waiter, nullptr);
    }
    state_->queued.notify_all();
    if (waiter) waiter(false);
    state_.reset();
}

SleepEventReceiver& SleepEventReceiver::operator=(SleepEventReceiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
}

bool SleepEventReceiver::receive() {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->queued.wait(lock, [&] { return state_->event || !state_->sender_alive; });
    if (!state_->event) return false;
    state_->event = false;
    lock.unlock();
    state_->taken.notify_all();
    return true;
}

asio::awaitable<bool> SleepEventReceiver::async_receive() {
    auto state = state_;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
        [state](auto handler) {
            Completion complete = completion_of(std::move(handler));
            if (!state) return complete(false);
            std::unique_lock lock(state->mutex);
            if (state->event) {
                state->event = false;
                lock.unlock();
                state->taken.notify_all();
                return complete(true);
            }
            if (!state->sender_alive) {
                lock.unlock();
                return complete(false);
            }
            state->waiter = std::move(complete);
        },
        asio::use_awaitable);
}

void SleepEventReceiver::release() {
    if (!state_) return;
    Completion waiter;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        waiter = std::exchange(state_->waiter, nullptr);
    }
    state_->taken.notify_all();
    state_.reset();
    // A task still waiting on a released receiver is dropped with its handler.
}

}  // namespace platform::linux::power
