/*
 * Implements timed waits as tasks see them: a coroutine sleep builds a timer, sets its expiry and
 * awaits it, and the bool it gets tells expiry from cancellation. The timer gets its
 * implementation from its clock. On the steady clock that wraps an Asio timer; on the manual clock
 * the wait is parked and listed in a map that advancing the time drains. Manual timers and their
 * clock share that map under the clock's mutex, while each timer guards its parked handler with a
 * mutex of its own.
 */
#include "runtime/clock.h"

#include <vector>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/parked_handler.h"
#include "runtime/thread_context.h"

namespace runtime {
namespace {

// Hands the timer's outcome to a type-erased handler, keeping the handler's executor and
// cancellation slot visible to Asio.
struct SteadyWait {
    using executor_type = Executor;
    using cancellation_slot_type = asio::cancellation_slot;

    executor_type get_executor() const noexcept { return executor; }
    cancellation_slot_type get_cancellation_slot() const noexcept { return handler.get_cancellation_slot(); }

    // Asio reports a cancelled wait as an error, so an empty code becomes true and
    // operation_aborted becomes false.
    void operator()(const boost::system::error_code& ec) { std::move(handler)(!ec); }

    asio::any_completion_handler<void(bool)> handler;
    Executor executor;
};

class SteadyTimer final : public detail::TimerImpl {
public:
    explicit SteadyTimer(const Executor& executor) : timer_(executor) {}

    void expires_at(TimePoint expiry) override { timer_.expires_at(expiry); }
    TimePoint expiry() const noexcept override { return timer_.expiry(); }
    void wait(const Executor& executor, asio::any_completion_handler<void(bool)> handler) override {
        timer_.async_wait(SteadyWait{std::move(handler), executor});
    }
    void cancel() override { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const noexcept override { return std::chrono::steady_clock::now(); }

private:
    std::shared_ptr<detail::TimerImpl> make_timer(const Executor& executor) override {
        return std::make_shared<SteadyTimer>(executor);
    }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

std::shared_ptr<Clock> current_clock() {
    const auto* context = detail::ThreadContext::current();
    // A thread without a context and a context without a clock both fall through to the steady
    // clock.
    if (context != nullptr && context->clock()) return context->clock();
    return steady_clock();
}

// A manual clock's timer. The clock lists it while a wait is pending, and fires it by completing
// the parked handler; cancelling completes it too, and whichever comes first wins.
class ManualClock::Waiting final : public detail::TimerImpl, public std::enable_shared_from_this<Waiting> {
public:
    explicit Waiting(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    // The map holds only weak pointers, so a timer that goes away takes its own entry out.
    ~Waiting() override { unlist(); }

    void expires_at(TimePoint expiry) override {
        cancel();
        expiry_ = expiry;
    }
    TimePoint expiry() const noexcept override { return expiry_; }

    void wait(const Executor& executor, asio::any_completion_handler<void(bool)> handler) override {
        // Numbers this wait so that a cancellation meant for an earlier one is ignored: a signal
        // carrying 1 does nothing once wait 2 has begun.
        const std::uint64_t generation = ++generation_;
        {
            std::lock_guard lock(mutex_);
            // Parked before it is listed: once in the map, another thread's advance may fire the
            // timer at once and must find the handler.
            waiter_.park(std::move(handler), executor, shared_from_this(), CancelWait{weak_from_this(), generation});
        }
        bool due = false;
        {
            // Comparing and listing under one lock keeps an advance from slipping in between,
            // which would leave a wait listed that is already due.
            std::lock_guard lock(clock_->mutex_);
            if (expiry_ <= clock_->now_) {
                due = true;
            } else {
                // The sequence number keeps keys unique: two timers due at 5s get {5s, 1} and {5s,
                // 2}, and fire in that order.
                key_ = {expiry_, ++clock_->sequence_};
                clock_->waiting_.emplace(*key_, weak_from_this());
            }
        }
        if (due) complete(true);
    }

    void cancel() override {
        unlist();
        complete(false);
    }

    // By the clock, once the wait is due and no longer listed.
    void fire() { complete(true); }
    // By the clock, with its mutex held: the wait is due and leaves the list.
    void forget_key_locked() { key_.reset(); }

private:
    struct CancelWait {
        void operator()(asio::cancellation_type type) const {
            if (!detail::cancels(type)) return;
            auto timer = waiting.lock();
            if (timer && timer->generation_ == generation) timer->cancel();
        }
        std::weak_ptr<Waiting> waiting;
        std::uint64_t generation;
    };

    void complete(bool expired) {
        std::lock_guard lock(mutex_);
        waiter_.complete(expired);
    }

    void unlist() {
        std::lock_guard lock(clock_->mutex_);
        if (key_) clock_->waiting_.erase(*key_);
        key_.reset();
    }

    const std::shared_ptr<ManualClock> clock_;
    TimePoint expiry_{};
    std::uint64_t generation_ = 0;                                // the timer's own thread
    std::optional<std::pair<TimePoint, std::uint64_t>> key_;      // guarded by the clock's mutex
    std::mutex mutex_;                                            // guards the waiter
    detail::ParkedHandler<bool> waiter_{mutex_};
};

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::now() const noexcept {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(Duration by) {
    advance_to(now() + by);
}

void ManualClock::advance_to(TimePoint to) {
    // Holds the timers beyond the locked block. Were the last reference dropped inside it, the
    // destructor would lock the same mutex again and deadlock.
    std::vector<std::shared_ptr<Waiting>> due;
    {
        std::lock_guard lock(mutex_);
        if (to > now_) now_ = to;
        // An expiry equal to the new time counts as due: with waits at 5s and 10s, advancing to 5s
        // takes the first and stops at the second.
        while (!waiting_.empty() && waiting_.begin()->first.first <= now_) {
            // The lock fails for a timer already being destroyed; its entry is just erased, and
            // its own later erase by key finds nothing.
            if (auto timer = waiting_.begin()->second.lock()) {
                timer->forget_key_locked();
                due.push_back(std::move(timer));
            }
            waiting_.erase(waiting_.begin());
        }
    }
    // Fired with the clock's mutex released, so a cancel from another thread can still get in
    // first and end the wait with false.
    for (const auto& timer : due)
        timer->fire();
}

std::size_t ManualClock::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::optional<TimePoint> ManualClock::next_expiry() const {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    return waiting_.begin()->first.first;
}

std::shared_ptr<detail::TimerImpl> ManualClock::make_timer(const Executor&) {
    // Needs a clock owned by a shared_ptr; otherwise shared_from_this throws.
    return std::make_shared<Waiting>(shared_from_this());
}

// The last initializer reads the member clock_, since the parameter has been moved from by then;
// this relies on clock_ being declared before impl_.
Timer::Timer(const Executor& executor, std::shared_ptr<Clock> clock)
    : executor_(executor), clock_(std::move(clock)), impl_(clock_->make_timer(executor_)) {}

Timer::~Timer() {
    // A moved-from timer has no implementation left to cancel.
    if (impl_) impl_->cancel();
}

asio::awaitable<bool> sleep_until(TimePoint when, std::shared_ptr<Clock> clock) {
    // No temporaries in a co_await expression: GCC 12 destroys them twice.
    const Executor executor = co_await asio::this_coro::executor;
    Timer timer(executor, std::move(clock));
    timer.expires_at(when);
    co_return co_await timer.wait();
}

asio::awaitable<bool> sleep_for(Duration delay, std::shared_ptr<Clock> clock) {
    // Read before the clock is moved on, and only when the coroutine first runs: at 10s with a
    // delay of 5s, it sleeps until 15s.
    const TimePoint when = clock->now() + delay;
    co_return co_await sleep_until(when, std::move(clock));
}

}  // namespace runtime
