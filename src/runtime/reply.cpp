#include "runtime/reply.h"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

std::string_view to_string(MailboxError error) noexcept {
    switch (error) {
        case MailboxError::Closed: return "Mailbox has closed";
        case MailboxError::Timeout: return "Message delivery timed out";
    }
    return "Mailbox has closed";
}

std::string_view to_string(JoinError error) noexcept {
    switch (error) {
        case JoinError::Failed: return "Task failed";
        case JoinError::Cancelled: return "Task was cancelled";
    }
    return "Task failed";
}

namespace detail {

// The receiving coroutine sleeps on this channel; the sender wakes it by having a signal put into
// it on the receiver's own executor, and a deadline does the same from a timer. Both live in the
// receiver's coroutine frame, so they go with that frame, destroyed by the receiver's run time.
struct Waiter {
    explicit Waiter(const Executor& executor) : wake(executor, 1) {}

    void signal() { wake.try_send(boost::system::error_code()); }

    asio::experimental::channel<void(boost::system::error_code)> wake;
};

// Registers a waiting receiver with its channel for the time of the wait, and withdraws it when the
// wait ends or the suspended frame is destroyed, so nothing ever signals a waiter that is gone.
struct WaitRegistration {
    explicit WaitRegistration(OneShotCore& core) : core(core) {}
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;
    ~WaitRegistration() {
        std::lock_guard lock(core.mutex_);
        withdraw_locked();
    }

    void withdraw_locked() {
        core.waiter_ = nullptr;
        core.waiter_executor_ = Executor();
    }

    OneShotCore::Outcome settle(const boost::system::error_code& ec) {
        std::lock_guard lock(core.mutex_);
        withdraw_locked();
        if (core.done_) return core.has_value_ ? OneShotCore::Outcome::Value : OneShotCore::Outcome::Released;
        // Nobody will take an answer any more: the sender's closed() says so from now on.
        core.mark_receiver_gone();
        return ec ? OneShotCore::Outcome::Cancelled : OneShotCore::Outcome::TimedOut;
    }

    OneShotCore& core;
};

void OneShotCore::finish_locked(bool with_value) {
    done_ = true;
    has_value_ = with_value;
    if (waiter_ == nullptr) return;
    // Posted while the lock is held: a registered waiter keeps its run time alive until it withdraws,
    // and withdrawing needs this lock.
    asio::post(waiter_executor_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->signal_waiter();
    });
}

// On the receiver's executor. The channel completes the wait by posting, never inline.
void OneShotCore::signal_waiter() {
    std::lock_guard lock(mutex_);
    if (waiter_ != nullptr) waiter_->signal();
}

asio::awaitable<OneShotCore::Outcome> OneShotCore::wait(std::shared_ptr<OneShotCore> self,
                                                        std::optional<Duration> timeout) {
    const auto executor = co_await asio::this_coro::executor;
    Waiter waiter(executor);

    std::optional<Outcome> ready;
    {
        std::lock_guard lock(self->mutex_);
        if (self->done_) {
            ready = self->has_value_ ? Outcome::Value : Outcome::Released;
        } else {
            self->waiter_ = &waiter;
            self->waiter_executor_ = executor;
        }
    }
    if (ready) co_return *ready;

    WaitRegistration registration(*self);
    // Declared after the registration: destroyed first, so its handler finds the waiter withdrawn.
    std::optional<asio::steady_timer> deadline;
    if (timeout) {
        deadline.emplace(executor, *timeout);
        deadline->async_wait([weak = std::weak_ptr(self)](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto core = weak.lock()) core->signal_waiter();
        });
    }
    boost::system::error_code ec;
    co_await waiter.wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    co_return registration.settle(ec);
}

}  // namespace detail
}  // namespace runtime
