#include "runtime/task.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "commons/log.h"
#include "runtime/thread_context.h"

namespace runtime {
namespace {

using detail::ThreadContext;

inline constexpr std::string_view kLogTarget = "runtime";

// Blocking work is mostly file and rendering work; a fixed pool keeps the thread count bounded.
constexpr unsigned kBlockingThreads = 16;

// The process-wide run time: a multi-threaded event loop for background tasks and a pool for
// blocking work. It is built on first use and lives until the process ends, so that work still
// blocked at exit never holds the exit up.
class ProcessRuntime {
public:
    ProcessRuntime() : work_(io_.get_executor()), blocking_(kBlockingThreads) {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "vorta-runtime");
                const ThreadContext context(ThreadContext::Kind::ProcessRuntime, Executor(io_.get_executor()));
                io_.run();
            });
        }
    }

    Executor strand() { return asio::make_strand(io_.get_executor()); }
    Executor blocking() { return blocking_.get_executor(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

ProcessRuntime& process_runtime() {
    static ProcessRuntime* const instance = new ProcessRuntime();  // never destroyed, see above
    return *instance;
}

thread_local const ThreadContext* t_context = nullptr;

}  // namespace

namespace detail {

ThreadContext::ThreadContext(Kind kind, Executor executor) : kind_(kind), executor_(std::move(executor)) {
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

Executor process_executor() {
    return process_runtime().strand();
}

Executor blocking_executor() {
    return process_runtime().blocking();
}

std::optional<Executor> local_spawn_executor() {
    const auto* context = ThreadContext::current();
    if (context == nullptr) return std::nullopt;
    if (context->kind() == ThreadContext::Kind::ProcessRuntime) return process_executor();
    return context->executor();
}

void no_run_time_on_this_thread() {
    std::fputs("fatal: runtime::spawn_local called on a thread that runs no arbiter or run time\n", stderr);
    std::abort();
}

}  // namespace detail
}  // namespace runtime
