// Time for the runtime's timers and deadlines: the machine's steady clock, or a manual clock that a
// test moves on, so that rules of 5, 20 or 120 seconds run in tests without waiting.
//
//     auto clock = std::make_shared<runtime::ManualClock>();
//     runtime::System system(clock);          // the actors' timers and their requests' deadlines
//     ...
//     clock->advance(std::chrono::seconds(30));   // fires, in expiry order, every wait due by then
//
//     // In a task: a timer of its own, or a plain sleep, on a clock it was given (ctx.clock(),
//     // system.clock()) or on the clock of the thread it runs on (current_clock()).
//     runtime::Timer timer(co_await asio::this_coro::executor, clock);
//     timer.expires_after(std::chrono::seconds(10));
//     const bool expired = co_await timer.wait();      // false: cancelled
//     co_await runtime::sleep_for(std::chrono::seconds(5), clock);
//
// A timer's wait can be cancelled with cancel(), by a new expiry, by destroying the timer, or by
// Asio's per-operation cancellation (so `co_await (read() || timer.wait())` works as with Asio's
// own timers). A wait completes on its handler's executor, never inline; a wait still pending when
// its execution context is destroyed is dropped with it. A clock outlives the timers made on it
// (they hold it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

namespace asio = boost::asio;

// Executors are type-erased everywhere in the runtime: arbiters, the process-wide run time's strands
// and a test's own io_context all fit.
using Executor = asio::any_io_executor;
using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

namespace detail {

// One timer's waits on one clock.
class TimerImpl {
public:
    virtual ~TimerImpl() = default;
    virtual void expires_at(TimePoint expiry) = 0;  // cancels a pending wait
    virtual TimePoint expiry() const noexcept = 0;
    // The handler runs on `executor` with true when the expiry has come, false when cancelled.
    virtual void wait(const Executor& executor, asio::any_completion_handler<void(bool)> handler) = 0;
    virtual void cancel() = 0;
};

}  // namespace detail

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const noexcept = 0;

private:
    friend class Timer;
    virtual std::shared_ptr<detail::TimerImpl> make_timer(const Executor& executor) = 0;
};

// The machine's steady clock.
std::shared_ptr<Clock> steady_clock();

// The clock of the calling thread: on an arbiter, its system's clock; elsewhere the steady clock.
std::shared_ptr<Clock> current_clock();

// A clock that stands still until advanced. Made with std::make_shared; any thread may advance it.
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
public:
    explicit ManualClock(TimePoint start = TimePoint{});

    TimePoint now() const noexcept override;

    // Moves the time on (never back) and fires every wait due by then, in expiry order.
    void advance(Duration by);
    void advance_to(TimePoint to);

    // How many timers wait, and the earliest expiry among them.
    std::size_t waiting() const;
    std::optional<TimePoint> next_expiry() const;

private:
    class Waiting;
    std::shared_ptr<detail::TimerImpl> make_timer(const Executor& executor) override;

    mutable std::mutex mutex_;
    TimePoint now_;
    std::uint64_t sequence_ = 0;
    // Ordered by expiry, then by arming order.
    std::map<std::pair<TimePoint, std::uint64_t>, std::weak_ptr<Waiting>> waiting_;
};

// A one-shot timer on a clock, used from its executor's thread (like Asio's timers).
class Timer {
public:
    explicit Timer(const Executor& executor, std::shared_ptr<Clock> clock = current_clock());
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&&) noexcept = default;
    ~Timer();

    void expires_at(TimePoint expiry) { impl_->expires_at(expiry); }
    void expires_after(Duration delay) { impl_->expires_at(clock_->now() + delay); }
    TimePoint expiry() const noexcept { return impl_->expiry(); }
    const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

    // Completes with true once the expiry has come, false when the wait was cancelled. The handler
    // runs on its associated executor, or on the timer's.
    template <class Token>
    auto async_wait(Token&& token) {
        return asio::async_initiate<Token, void(bool)>(
            [this](auto handler) {
                Executor executor = asio::get_associated_executor(handler, executor_);
                impl_->wait(executor, asio::any_completion_handler<void(bool)>(std::move(handler)));
            },
            token);
    }
    asio::awaitable<bool> wait() { return async_wait(asio::use_awaitable); }

    // Ends a pending wait with false.
    void cancel() { impl_->cancel(); }

private:
    Executor executor_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<detail::TimerImpl> impl_;
};

// Waits on the calling coroutine's executor; false when cancelled.
asio::awaitable<bool> sleep_for(Duration delay, std::shared_ptr<Clock> clock = current_clock());
asio::awaitable<bool> sleep_until(TimePoint when, std::shared_ptr<Clock> clock = current_clock());

}  // namespace runtime
