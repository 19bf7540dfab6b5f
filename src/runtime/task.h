// Tasks: independent coroutines on an executor, on the process-wide run time, or blocking work on
// its pool of worker threads.
//
//     auto handle = runtime::spawn(download(url));               // process-wide run time
//     auto bytes = co_await std::move(handle).join();            // Result<Bytes, JoinError>
//
//     auto copying = runtime::spawn_blocking([from, to] { return copy_file(from, to); });
//     auto copied = co_await std::move(copying).join();
//
// Dropping a JoinHandle does not stop the task. A task or blocking work that ends with an
// exception is logged with the exception's text; its handle yields JoinError::Failed. A task's
// coroutine takes its parameters by value: a task outlives the code that spawned it. With GCC 12,
// build a capturing lambda outside the co_await expression, as above (see actor.h).
//
// The blocking pool starts a worker thread whenever work arrives and none is idle, up to 512; a
// worker idle for 10 seconds ends. Blocking work may therefore wait on other blocking work, but
// should not wait for long on anything else: a thread held for the whole run (a watcher, a
// listener) belongs on an arbiter as a task, or on a thread of its own. Tasks spawned from an
// actor's handlers that must not outlive it: Context::spawn (runtime/actor.h).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "runtime/error.h"
#include "runtime/reply.h"

namespace runtime {

template <class T>
class JoinHandle;

namespace detail {
template <class T>
JoinHandle<T> make_join_handle(asio::awaitable<commons::Result<T, JoinError>> result);
}  // namespace detail

// The result of a spawned task, to await once, or to drop.
template <class T>
class JoinHandle {
public:
    // The task's value; JoinError::Failed when it threw, JoinError::Cancelled when it was dropped
    // before it finished.
    asio::awaitable<commons::Result<T, JoinError>> join() && { return std::move(result_); }

private:
    friend JoinHandle detail::make_join_handle<T>(asio::awaitable<commons::Result<T, JoinError>>);
    explicit JoinHandle(asio::awaitable<commons::Result<T, JoinError>> result) : result_(std::move(result)) {}

    asio::awaitable<commons::Result<T, JoinError>> result_;
};

namespace detail {

// Logs why a task failed: the handle only says that it did.
void report_failure(std::exception_ptr failure) noexcept;

// A new strand of the process-wide run time: one task's steps never run concurrently.
Executor process_executor();

// A piece of blocking work, type-erased.
struct BlockingJob {
    virtual ~BlockingJob() = default;
    virtual void run() noexcept = 0;
};
// Hands the job to a worker thread of the process-wide blocking pool. A job that no thread can be
// started for is dropped unrun.
void submit_blocking(std::unique_ptr<BlockingJob> job);

// Where spawn_local puts a task spawned from this thread: its arbiter, or the process-wide run
// time on one of its threads; none elsewhere (a blocking worker, a thread of the caller's own).
std::optional<Executor> local_spawn_executor();
// Logs that spawn_local was called off any run time.
void report_no_run_time() noexcept;

template <class T>
using JoinSlot = ReplySlot<commons::Result<T, JoinError>>;

template <class T>
void finish_failed(JoinSlot<T>& slot, std::exception_ptr failure) {
    report_failure(failure);
    slot.send(commons::Err{JoinError::Failed});
}

template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> task, JoinSlot<T> slot) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            slot.send(commons::Result<void, JoinError>{});
        } else {
            T value = co_await std::move(task);
            slot.send(std::move(value));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) finish_failed(slot, failure);
}

template <class T>
asio::awaitable<commons::Result<T, JoinError>> join_task(ReplyReceiver<commons::Result<T, JoinError>> receiver) {
    auto wait = std::move(receiver).receive();
    auto outcome = co_await std::move(wait);
    // A slot dropped unanswered means the task never finished: its run time shut down first.
    if (!outcome) co_return commons::Err{JoinError::Cancelled};
    co_return std::move(outcome).value();
}

template <class T>
JoinHandle<T> make_join_handle(asio::awaitable<commons::Result<T, JoinError>> result) {
    return JoinHandle<T>(std::move(result));
}

// A task ready to start: its body, which reports to the handle.
template <class T>
struct PreparedTask {
    asio::awaitable<void> body;
    JoinHandle<T> handle;
};

template <class T>
PreparedTask<T> prepare_task(asio::awaitable<T> task) {
    auto [slot, receiver] = reply_channel<commons::Result<T, JoinError>>();
    return {run_task<T>(std::move(task), std::move(slot)), make_join_handle<T>(join_task<T>(std::move(receiver)))};
}

// Starts the body on the executor after the caller's current step.
void start_task(const Executor& executor, asio::awaitable<void> body);

}  // namespace detail

// Runs the task on the executor; it starts after the caller's current step.
template <class T>
JoinHandle<T> spawn_on(const Executor& executor, asio::awaitable<T> task) {
    auto prepared = detail::prepare_task<T>(std::move(task));
    detail::start_task(executor, std::move(prepared.body));
    return std::move(prepared.handle);
}

// Runs the task on the executor, without a handle: from the executor's own thread (an actor's
// handler starting a task on its arbiter) the task begins at once, as part of the caller's step,
// and the caller goes on at the task's first wait; from elsewhere it starts after the caller's
// current step, as spawn_on's does. The task touches nothing of the caller, as any independent task
// (see actor.h); one that fails is logged as a spawned task is. For a task that is started often
// and answers through a reply slot of its own: it saves the handle's channel and a post.
void start_now_on(const Executor& executor, asio::awaitable<void> task);

// Runs the task on the process-wide multi-threaded run time (built on first use, for the life of
// the process; two to four threads, whatever the core count; blocking work does not build it).
template <class T>
JoinHandle<T> spawn(asio::awaitable<T> task) {
    return spawn_on(detail::process_executor(), std::move(task));
}

// Runs the task on the run time of the calling thread: its arbiter, or the process-wide run time.
// On any other thread (a blocking worker among them) the task is dropped unstarted with an error
// logged, and its handle yields JoinError::Cancelled.
template <class T>
JoinHandle<T> spawn_local(asio::awaitable<T> task) {
    auto prepared = detail::prepare_task<T>(std::move(task));
    if (auto executor = detail::local_spawn_executor()) {
        detail::start_task(*executor, std::move(prepared.body));
    } else {
        detail::report_no_run_time();
    }
    return std::move(prepared.handle);
}

// Runs f() on a worker thread of the process-wide blocking pool. The handle yields f's result, or
// JoinError::Failed when f threw, or JoinError::Cancelled when it never ran.
template <class F>
JoinHandle<std::invoke_result_t<F&>> spawn_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "blocking work returns a value");
    struct Job final : detail::BlockingJob {
        Job(F fn, detail::JoinSlot<R> s) : f(std::move(fn)), slot(std::move(s)) {}
        void run() noexcept override {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    slot.send(commons::Result<void, JoinError>{});
                } else {
                    slot.send(f());
                }
            } catch (...) {
                detail::finish_failed<R>(slot, std::current_exception());
            }
        }
        F f;
        detail::JoinSlot<R> slot;
    };
    auto [slot, receiver] = reply_channel<commons::Result<R, JoinError>>();
    detail::submit_blocking(std::make_unique<Job>(std::move(f), std::move(slot)));
    return detail::make_join_handle<R>(detail::join_task<R>(std::move(receiver)));
}

}  // namespace runtime
