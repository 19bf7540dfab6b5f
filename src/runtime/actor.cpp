#include "runtime/actor.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace runtime::detail {
namespace {

// Turns one actor takes before it lets the other actors and tasks of its arbiter run.
constexpr int kTurnBudget = 64;

}  // namespace

struct CellCore::Timer {
    explicit Timer(const Executor& executor) : timer(executor) {}

    asio::steady_timer timer;
    std::unique_ptr<Message> callback;
    std::optional<Duration> period;
};

CellCore::CellCore(Executor executor) : executor_(std::move(executor)) {}

CellCore::~CellCore() = default;

bool CellCore::enqueue(std::unique_ptr<Message> message, bool honour_capacity) {
    std::lock_guard lock(mutex_);
    if (closed_.load(std::memory_order_relaxed)) return false;  // message dropped after the lock
    if (honour_capacity && (queue_.size() >= kMailboxCapacity || !waiting_.empty())) {
        waiting_.push_back(std::move(message));
    } else {
        queue_.push_back(std::move(message));
    }
    schedule_locked();
    return true;
}

void CellCore::schedule_locked() {
    if (scheduled_) return;
    scheduled_ = true;
    // Posted under the lock: closing takes it too, so no sender on another thread posts to an actor
    // whose mailbox has closed.
    asio::post(executor_, [self = shared_from_this()] { self->run_turns(); });
}

void CellCore::notify(std::unique_ptr<Message> message) {
    if (state_ == ActorState::Stopping || state_ == ActorState::Stopped) return;
    local_.push_back(Item{std::move(message), 0});
    std::lock_guard lock(mutex_);
    schedule_locked();
}

void CellCore::request_stop() noexcept {
    stop_requested_ = true;
    std::lock_guard lock(mutex_);
    closed_.store(true, std::memory_order_release);
}

void CellCore::begin() {
    if (state_ != ActorState::Starting) return;
    self_ = shared_from_this();
    on_started();
    state_ = ActorState::Running;
    if (stop_requested_) {
        finish_stop();
        return;
    }
    run_turns();
}

void CellCore::run_turns() {
    for (int budget = kTurnBudget; budget > 0; --budget) {
        if (state_ != ActorState::Running) return;
        Item item;
        if (!local_.empty()) {
            item = std::move(local_.front());
            local_.pop_front();
        } else {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                scheduled_ = false;
                return;
            }
            item.message = std::move(queue_.front());
            queue_.pop_front();
            while (queue_.size() < kMailboxCapacity && !waiting_.empty()) {
                queue_.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
        }
        if (item.timer != 0) {
            deliver_timer(item.timer);
        } else if (!item.message->requester_gone()) {
            on_message(*item.message);
        }
        item = Item{};  // the message's remains go here, on the actor's thread
        if (stop_requested_) {
            finish_stop();
            return;
        }
    }
    asio::post(executor_, [self = shared_from_this()] { self->run_turns(); });
}

void CellCore::close_mailbox() {
    std::deque<std::unique_ptr<Message>> queued;
    std::deque<std::unique_ptr<Message>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
        queued.swap(queue_);
        waiting.swap(waiting_);
    }
    // Dropping them releases their reply slots: each requester learns "Mailbox has closed" now.
    queued.clear();
    waiting.clear();
}

void CellCore::finish_stop() {
    const auto keep = shared_from_this();
    state_ = ActorState::Stopping;
    on_stopping();
    close_mailbox();
    local_.clear();
    timers_.clear();
    state_ = ActorState::Stopped;
    on_stopped();
    self_.reset();
}

void CellCore::stop_now() {
    if (state_ == ActorState::Running) {
        finish_stop();
    } else if (state_ == ActorState::Starting) {
        close_unstarted();
    }
}

void CellCore::close_unstarted() {
    close_mailbox();
    state_ = ActorState::Stopped;
}

TimerHandle CellCore::start_timer(Duration delay, std::optional<Duration> period, std::unique_ptr<Message> callback) {
    if (state_ == ActorState::Stopping || state_ == ActorState::Stopped) return TimerHandle{};
    const auto id = ++next_timer_;
    auto& timer = *timers_.emplace(id, std::make_unique<Timer>(executor_)).first->second;
    timer.callback = std::move(callback);
    timer.period = period;
    arm(id, timer, delay);
    return TimerHandle{id};
}

bool CellCore::cancel_timer(TimerHandle handle) {
    return timers_.erase(handle.id) > 0;
}

void CellCore::arm(std::uint64_t id, Timer& timer, Duration delay) {
    timer.timer.expires_after(delay);
    // Holds no strong reference: a stopped actor's cell may go away while the wait is cancelled.
    timer.timer.async_wait([weak = weak_from_this(), id](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->timer_fired(id);
    });
}

void CellCore::timer_fired(std::uint64_t id) {
    if (state_ != ActorState::Running || !timers_.contains(id)) return;
    local_.push_back(Item{nullptr, id});
    std::lock_guard lock(mutex_);
    schedule_locked();
}

void CellCore::deliver_timer(std::uint64_t id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;  // cancelled after it fired
    // Taken out for the call: the callback may cancel its own timer.
    auto callback = std::move(it->second->callback);
    on_message(*callback);
    it = timers_.find(id);
    if (it == timers_.end()) return;
    if (!it->second->period || stop_requested_) {
        timers_.erase(it);
        return;
    }
    it->second->callback = std::move(callback);
    arm(id, *it->second, *it->second->period);
}

}  // namespace runtime::detail
