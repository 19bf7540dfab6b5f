#include "runtime/task.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "commons/log.h"
#include "runtime/thread_context.h"

namespace runtime {
namespace {

using detail::ThreadContext;

// The blocking pool: grows on demand up to a cap and shrinks when idle, so that blocking work that
// waits on other blocking work still finds a thread. What runs on it is the service's file and process
// work (spooling, the job records, the stores, the user database, a render's wait for its child): each
// piece holds its thread only while it runs, so the pool is as large as the work in flight, no larger
// than its cap, and empty again 10 s after the last.
constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

class BlockingPool {
public:
    void submit(std::unique_ptr<detail::BlockingJob> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ > jobs_.size() - 1) {
            lock.unlock();
            work_.notify_one();
            return;
        }
        if (threads_ >= kMaxBlockingThreads) return;  // taken by the next thread that comes free
        ++threads_;
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error& e) {
            --threads_;
            if (threads_ == 0) {
                // Nobody will ever take it: dropping it tells its handle that it never ran.
                auto dropped = std::move(jobs_.back());
                jobs_.pop_back();
                lock.unlock();
                LOG_ERROR("Blocking work dropped: no thread could be started: {}", e.what());
            }
        }
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), "vorta-blocking");
        const ThreadContext context(ThreadContext::Kind::Blocking, Executor(), this);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                const bool woken = work_.wait_for(lock, kBlockingKeepAlive, [this] { return !jobs_.empty(); });
                --idle_;
                if (!woken) break;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
        --threads_;
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::unique_ptr<detail::BlockingJob>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// The process-wide run time: a multi-threaded event loop for background tasks. It is built on first use
// and lives until the process ends, so that work still blocked at exit never holds the exit up.
//
// Its threads are not one per core: the tasks on it wait (on sockets, timers, channels, blocking work)
// far more than they run, and their work between waits is short, the blocking and the long kind going
// to the blocking pool. Four threads run such steps of any number of tasks, and more would only sit idle
// (each with its stack) in a service that may never use the loop at all.
constexpr unsigned kMaxLoopThreads = 4;

class ProcessRuntime {
public:
    ProcessRuntime() : work_(io_.get_executor()) {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxLoopThreads);
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "vorta-runtime");
                const ThreadContext context(ThreadContext::Kind::ProcessRuntime, Executor(io_.get_executor()), this,
                                            steady_clock());
                io_.run();
            });
        }
    }

    Executor strand() { return asio::make_strand(io_.get_executor()); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

ProcessRuntime& process_runtime() {
    static ProcessRuntime* const instance = new ProcessRuntime();  // never destroyed, see above
    return *instance;
}

// Apart from the loop: blocking work starts none of the loop's threads (the service's actors run their
// tasks on their own arbiters and use the loop little or not at all). Never destroyed, as the run time.
BlockingPool& blocking_pool() {
    static BlockingPool* const instance = new BlockingPool();
    return *instance;
}

thread_local const ThreadContext* t_context = nullptr;

}  // namespace

namespace detail {

ThreadContext::ThreadContext(Kind kind, Executor executor, const void* owner, std::shared_ptr<Clock> clock)
    : kind_(kind), executor_(std::move(executor)), owner_(owner), clock_(std::move(clock)) {
    previous_ = t_context;
    t_context = this;
}

ThreadContext::~ThreadContext() {
    t_context = previous_;
}

const ThreadContext* ThreadContext::current() noexcept {
    return t_context;
}

void report_failure(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        LOG_ERROR("Task failed: {}", e.what());
    } catch (...) {
        LOG_ERROR("Task failed with an unknown exception");
    }
}

void start_task(const Executor& executor, asio::awaitable<void> body) {
    asio::post(executor, [executor, body = std::move(body)]() mutable {
        asio::co_spawn(executor, std::move(body), asio::detached);
    });
}

struct ReportFailure {
    void operator()(std::exception_ptr failure) const noexcept {
        if (failure) report_failure(failure);
    }
};

Executor process_executor() {
    return process_runtime().strand();
}

void submit_blocking(std::unique_ptr<BlockingJob> job) {
    blocking_pool().submit(std::move(job));
}

std::optional<Executor> local_spawn_executor() {
    const auto* context = ThreadContext::current();
    if (context == nullptr) return std::nullopt;
    switch (context->kind()) {
        case ThreadContext::Kind::ProcessRuntime: return process_executor();
        case ThreadContext::Kind::Arbiter: return context->executor();
        case ThreadContext::Kind::Blocking: return std::nullopt;
    }
    return std::nullopt;
}

void report_no_run_time() noexcept {
    LOG_ERROR("spawn_local called on a thread that runs no arbiter or run time: the task is dropped");
}

}  // namespace detail

void start_now_on(const Executor& executor, asio::awaitable<void> task) {
    // co_spawn begins the task through a dispatch: inline on the executor's thread, posted elsewhere.
    asio::co_spawn(executor, std::move(task), detail::ReportFailure{});
}

}  // namespace runtime
