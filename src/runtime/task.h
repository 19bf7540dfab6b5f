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
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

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
// The process-wide pool of worker threads for blocking work.
Executor blocking_executor();
// Where spawn_local puts a task spawned from this thread: its arbiter, or the process-wide run
// time on one of its threads; none elsewhere.
std::optional<Executor> local_spawn_executor();
[[noreturn]] void no_run_time_on_this_thread();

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

// Runs the task on the process-wide multi-threaded run time (built on first use, for the life of
// the process).
template <class T>
JoinHandle<T> spawn(asio::awaitable<T> task) {
    return spawn_on(detail::process_executor(), std::move(task));
}

// Runs the task on the run time of the calling thread: its arbiter, or the process-wide run time.
// Calling it from any other thread is a programming error that ends the process.
template <class T>
JoinHandle<T> spawn_local(asio::awaitable<T> task) {
    auto executor = detail::local_spawn_executor();
    if (!executor) detail::no_run_time_on_this_thread();
    return spawn_on(*executor, std::move(task));
}

// Runs f() on a worker thread of the process-wide blocking pool. The handle yields f's result, or
// JoinError::Failed when f threw, or JoinError::Cancelled when it never ran.
template <class F>
JoinHandle<std::invoke_result_t<F&>> spawn_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "blocking work returns a value");
    auto [slot, receiver] = reply_channel<commons::Result<R, JoinError>>();
    asio::post(detail::blocking_executor(), [f = std::move(f), slot = std::move(slot)]() mutable {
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
    });
    return detail::make_join_handle<R>(detail::join_task<R>(std::move(receiver)));
}

}  // namespace runtime
