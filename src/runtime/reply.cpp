/*
 * Ends the wait for a one-shot reply with a single outcome, whichever comes first: the answer, the
 * sender letting go, the deadline or a cancellation. The receiver's handler is parked under
 * mutex_, and the ways to end the wait take the same mutex, so the first to complete the handler
 * leaves nothing for the others. The display texts of the runtime's errors are here too.
 */
#include "runtime/reply.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

std::string_view to_string(MailboxError error) noexcept {
    switch (error) {
        case MailboxError::Closed: return "Mailbox has closed";
        case MailboxError::Timeout: return "Message delivery timed out";
    }
    // Reached only by a value outside the enumerators.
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

// The flag is written before the release store, so a reader that sees done_ set in outcome_now()
// also sees has_value_ and the stored value. With no handler parked yet, complete() does nothing
// and the outcome waits in these fields.
void OneShotCore::finish_locked(bool with_value) {
    has_value_ = with_value;
    done_.store(true, std::memory_order_release);
    waiter_.complete(with_value ? Outcome::Value : Outcome::Released);
}

void OneShotCore::give_up(Outcome why) {
    std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;  // the answer came first
    // Nobody will take an answer any more: the sender's closed() says so from now on.
    mark_receiver_gone();
    // done_ stays unset. A later set() finds the receiver gone and finishes without a value, and
    // its complete() finds no handler left to wake.
    waiter_.complete(why);
}

struct OneShotCore::CancelWait {
    void operator()(asio::cancellation_type type) const {
        if (!cancels(type)) return;
        // Held weakly, so a signal after the channel is gone does nothing. give_up() locks mutex_,
        // which the signalling thread must not hold.
        if (auto core = weak.lock()) core->give_up(Outcome::Cancelled);
    }
    std::weak_ptr<OneShotCore> weak;
};

template <class Handler>
bool OneShotCore::park_locked(Handler&& handler, const Executor& executor, std::shared_ptr<OneShotCore> self) {
    // Copied before the call below, which moves self away as the keep-alive.
    std::weak_ptr<OneShotCore> weak = self;
    waiter_.park(std::forward<Handler>(handler), executor, std::move(self), CancelWait{std::move(weak)});
    // For example, outcome_now() found nothing, then the sender answered before this lock was
    // taken: its complete() met no handler, so without this check the wait would never end.
    if (!done_.load(std::memory_order_relaxed)) return true;
    // Answered since the caller looked: the handler is still completed through a post.
    waiter_.complete(has_value_ ? Outcome::Value : Outcome::Released);
    return false;
}

// Parks the receiving coroutine's handler, then arms the deadline: a deadline cannot pass before
// there is a wait to end.
struct OneShotCore::Initiation {
    template <class Handler>
    void operator()(Handler handler) const {
        // Read before the handler is moved from.
        const Executor executor = asio::get_associated_executor(handler);
        {
            std::lock_guard lock(self->mutex_);
            if (!self->park_locked(std::move(handler), executor, self)) return;
        }
        if (deadline == nullptr) return;
        deadline->async_wait([weak = std::weak_ptr(self)](bool expired) {
            // False means that the timer was cancelled or destroyed, as when the answer ended the
            // wait, and must not count as a timeout.
            if (!expired) return;
            if (auto core = weak.lock()) core->give_up(Outcome::TimedOut);
        });
    }

    std::shared_ptr<OneShotCore> self;
    Timer* deadline;
};

void OneShotCore::park_waiter(const std::shared_ptr<OneShotCore>& self,
                              asio::any_completion_handler<void(Outcome)> handler, const Executor& executor) {
    std::lock_guard lock(self->mutex_);
    (void)self->park_locked(std::move(handler), executor, self);
}

// Parking starts when the returned awaitable is awaited, so the deadline's expiry must be set by
// then.
asio::awaitable<OneShotCore::Outcome> OneShotCore::wait(std::shared_ptr<OneShotCore> self, Timer* deadline) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(Initiation{std::move(self), deadline},
                                                                              asio::use_awaitable);
}

}  // namespace detail
}  // namespace runtime
