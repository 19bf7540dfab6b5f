#include "runtime/actor.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "commons/log.h"
#include "runtime/thread_context.h"

namespace runtime::detail {
namespace {

// Turns one actor takes before it lets the other actors and tasks of its arbiter run.
constexpr int kTurnBudget = 64;

std::string type_name(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    return name;
}

std::string what_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

}  // namespace

void TaskScope::add(const std::shared_ptr<asio::cancellation_signal>& task) {
    // Finished tasks leave expired entries; clear them out now and then, not on every spawn.
    if (tasks_.size() >= 16 && tasks_.size() == tasks_.capacity()) {
        std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
    }
    tasks_.push_back(task);
}

void TaskScope::close() {
    // Cancelled while the scope is still open: a task's cancellation reaches its wait through a
    // step on the task's own executor (run at once, on this thread).
    auto tasks = std::move(tasks_);
    for (const auto& weak : tasks) {
        if (auto signal = weak.lock()) signal->emit(asio::cancellation_type::all);
    }
    open_ = false;
}

struct CellCore::Timer {
    Timer(const Executor& executor, std::shared_ptr<Clock> clock) : timer(executor, std::move(clock)) {}

    runtime::Timer timer;
    MessagePtr callback;
    std::optional<Duration> period;
};

CellCore::CellCore(CellSetup setup, const std::type_info& actor_type)
    : executor_(std::move(setup.executor)),
      arbiter_(setup.arbiter),
      clock_(setup.clock ? std::move(setup.clock) : steady_clock()),
      actor_type_(actor_type) {}

CellCore::~CellCore() = default;

void CellCore::check_thread() const noexcept {
#ifndef NDEBUG
    const auto* context = ThreadContext::current();
    if (context != nullptr && context->kind() == ThreadContext::Kind::Arbiter && context->owner() == arbiter_) return;
    std::fprintf(stderr, "fatal: the context of actor %s was used off its arbiter's thread\n",
                 type_name(actor_type_).c_str());
    std::abort();
#endif
}

template <class F>
bool CellCore::guarded(const char* where, F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        failed(where, std::current_exception());
        return false;
    }
}

void CellCore::failed(const char* where, std::exception_ptr error) noexcept {
    if (restarting_) {
        // The failed instance's last hooks, or the new one's construction: restart() decides what follows.
        LOG_ERROR("Actor {} failed in its {} while it restarts: {}", type_name(actor_type_), where, what_of(error));
        return;
    }
    // Only an actor that has begun is restarted: one that could not even be built once never starts.
    const bool restarts =
        supervision_ && self_ && !stop_requested_ && (state_ == ActorState::Starting || state_ == ActorState::Running);
    if (restarts) {
        LOG_ERROR("Actor {} failed in its {} and restarts: {}", type_name(actor_type_), where, what_of(error));
        restart_requested_ = true;
        return;
    }
    LOG_ERROR("Actor {} failed in its {} and stops: {}", type_name(actor_type_), where, what_of(error));
    request_stop();
}

bool CellCore::enqueue(MessagePtr message, bool honour_capacity) {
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
    post_to(executor_, [self = shared_from_this()] { self->run_turns(); });
}

// A message was taken: the first waiting request comes in whatever the queue holds, and more while
// there is room. Requests nobody waits for any more are passed over (and go to `gone`).
void CellCore::admit_waiting_locked(std::vector<MessagePtr>& gone) {
    bool admitted = false;
    while (!waiting_.empty() && (!admitted || queue_.size() < kMailboxCapacity)) {
        auto message = std::move(waiting_.front());
        waiting_.pop_front();
        if (message->requester_gone()) {
            gone.push_back(std::move(message));
            continue;
        }
        queue_.push_back(std::move(message));
        admitted = true;
    }
}

void CellCore::notify(MessagePtr message) {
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
    guarded("started hook", [this] { on_started(); });
    state_ = ActorState::Running;
    if (stop_requested_) {
        finish_stop();
        return;
    }
    if (restart_requested_) {
        restart();
        return;
    }
    run_turns();
}

void CellCore::run_turns() {
    for (int budget = kTurnBudget; budget > 0; --budget) {
        if (state_ != ActorState::Running) return;
        Item item;
        std::vector<MessagePtr> gone;  // a vector: nothing is allocated while it stays empty
        // Set when this turn takes the last message: the turn is then the last of this run, and a
        // message sent meanwhile schedules a run of its own, so no lock is taken again only to find
        // the queue empty.
        bool last = false;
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
            admit_waiting_locked(gone);
            if (queue_.empty()) {
                last = true;
                scheduled_ = false;
            }
        }
        gone.clear();
        if (item.timer != 0) {
            deliver_timer(item.timer);
        } else if (!item.message->requester_gone()) {
            guarded("message handler", [&] { on_message(*item.message); });
        }
        item = Item{};  // the message's remains go here, on the actor's thread
        if (stop_requested_) {
            finish_stop();
            return;
        }
        if (restart_requested_) {
            restart();
            return;
        }
        if (last) return;
    }
    post_to(executor_, [self = shared_from_this()] { self->run_turns(); });
}

void CellCore::close_mailbox() {
    std::deque<MessagePtr> queued;
    std::deque<MessagePtr> waiting;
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
    guarded("stopping hook", [this] { on_stopping(); });
    close_mailbox();
    local_.clear();
    timers_.clear();
    tasks_->close();
    state_ = ActorState::Stopped;
    guarded("stopped hook", [this] { on_stopped(); });
    on_destroy();
    self_.reset();
}

void CellCore::restart() {
    restart_requested_ = false;
    const TimePoint now = clock_->now();
    while (!restarts_.empty() && now - restarts_.front() >= supervision_->window)
        restarts_.pop_front();
    if (restarts_.size() >= supervision_->restarts) {
        LOG_ERROR("Actor {} failed again after {} restarts within {} s and stops for good", type_name(actor_type_),
                  restarts_.size(), std::chrono::duration_cast<std::chrono::seconds>(supervision_->window).count());
        give_up();
        return;
    }
    restarts_.push_back(now);
    const auto keep = shared_from_this();
    // The failed instance ends as a stopped one does, but for the mailbox, which the new one serves.
    restarting_ = true;
    state_ = ActorState::Stopping;
    guarded("stopping hook", [this] { on_stopping(); });
    local_.clear();
    timers_.clear();
    tasks_->close();
    tasks_ = std::make_shared<TaskScope>();
    state_ = ActorState::Stopped;
    guarded("stopped hook", [this] { on_stopped(); });
    state_ = ActorState::Starting;  // the new instance's restarted hook may set timers and notify
    const bool rebuilt = on_rebuild();
    restarting_ = false;
    if (!rebuilt) {
        local_.clear();
        timers_.clear();
        tasks_->close();
        close_mailbox();
        state_ = ActorState::Stopped;
        on_destroy();
        self_.reset();
        if (supervision_->give_up) supervision_->give_up();
        return;
    }
    begin();
}

void CellCore::give_up() {
    const auto keep = shared_from_this();
    stop_requested_ = true;
    finish_stop();
    if (supervision_->give_up) supervision_->give_up();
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

void CellCore::spawn_scoped(asio::awaitable<void> body) {
    if (state_ == ActorState::Stopping || state_ == ActorState::Stopped) return;  // dropped: its handle cancels
    auto signal = std::make_shared<asio::cancellation_signal>();
    tasks_->add(signal);
    const Executor executor = ScopedExecutor(executor_, tasks_);
    // The completion handler keeps the signal for as long as the task can use its slot.
    asio::post(executor, [executor, signal, body = std::move(body)]() mutable {
        asio::co_spawn(executor, std::move(body),
                       asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    });
}

TimerHandle CellCore::start_timer(Duration delay, std::optional<Duration> period, MessagePtr callback) {
    if (state_ == ActorState::Stopping || state_ == ActorState::Stopped) return TimerHandle{};
    const auto id = ++next_timer_;
    auto& timer = *timers_.emplace(id, std::make_unique<Timer>(executor_, clock_)).first->second;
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
    timer.timer.async_wait([weak = weak_from_this(), id](bool expired) {
        if (!expired) return;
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
    if (!guarded("timer callback", [&] { on_message(*callback); })) return;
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
