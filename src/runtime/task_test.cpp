#include "runtime/task.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"
#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace runtime {
namespace {

using testing::run_on_io;
using testing::run_system;

asio::awaitable<std::thread::id> where_am_i() {
    co_return std::this_thread::get_id();
}

asio::awaitable<int> fails() {
    throw std::runtime_error("boom");
    co_return 0;
}

asio::awaitable<void> spawned_results() {
    const auto here = std::this_thread::get_id();
    auto there = co_await spawn(where_am_i()).join();
    CO_ASSERT_TRUE(there.has_value());
    EXPECT_NE(*there, here) << "the process-wide run time has threads of its own";

    EXPECT_EQ(co_await spawn(fails()).join(), (commons::Result<int, JoinError>(commons::Err{JoinError::Failed})));

    auto blocking_thread = co_await spawn_blocking([] { return std::this_thread::get_id(); }).join();
    CO_ASSERT_TRUE(blocking_thread.has_value());
    EXPECT_NE(*blocking_thread, here);

    // Built outside the co_await expression: see the GCC 12 note in actor.h.
    auto adding = spawn_blocking([v = std::make_unique<int>(40)] { return *v + 2; });
    auto sum = co_await std::move(adding).join();
    EXPECT_EQ(sum, (commons::Result<int, JoinError>(42)));

    auto thrown = co_await spawn_blocking([]() -> std::string { throw std::runtime_error("disk gone"); }).join();
    EXPECT_EQ(thrown, (commons::Result<std::string, JoinError>(commons::Err{JoinError::Failed})));

    auto odd_throw = co_await spawn_blocking([] { throw 42; }).join();
    EXPECT_EQ(odd_throw, (commons::Result<void, JoinError>(commons::Err{JoinError::Failed})));

    auto done = co_await spawn_blocking([] {}).join();
    EXPECT_TRUE(done.has_value());
}

TEST(Task, SpawnAndBlockingWorkYieldResultsOrFailures) {
    run_on_io(spawned_results());
}

asio::awaitable<void> set_when_run(std::shared_ptr<std::promise<void>> ran) {
    ran->set_value();
    co_return;
}

TEST(Task, DroppedHandleLeavesTheTaskRunning) {
    auto ran = std::make_shared<std::promise<void>>();
    auto ran_future = ran->get_future();
    { auto dropped = spawn(set_when_run(ran)); }
    ran_future.wait();
    std::promise<void> blocking_ran;
    {
        auto dropped = spawn_blocking([&blocking_ran] { blocking_ran.set_value(); });
    }
    blocking_ran.get_future().wait();
}

// How many threads this process has.
int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// In a process of its own (whatever ran before in this one): blocking work starts its worker and none of the
// loop's threads, and the loop has no more than four whatever the machine's core count. Threads are counted,
// not their names, which a thread that has just started may not have set yet.
TEST(Task, BlockingWorkStartsNoLoopThreadAndTheLoopStaysSmall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A thread started and joined first: a sanitizer's run time starts a thread of its own with the
            // process's first, which is not the pool's.
            std::thread([] {}).join();
            const int before = thread_count();
            std::promise<void> blocking_ran;
            {
                auto dropped = spawn_blocking([&blocking_ran] { blocking_ran.set_value(); });
            }
            blocking_ran.get_future().wait();
            const int with_worker = thread_count();
            if (with_worker != before + 1) std::_Exit(1);
            auto ran = std::make_shared<std::promise<void>>();
            auto ran_future = ran->get_future();
            { auto dropped = spawn(set_when_run(ran)); }
            ran_future.wait();
            const int loop = thread_count() - with_worker;
            std::_Exit(loop >= 1 && loop <= 4 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

class CollectingBackend final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level level, std::string_view) const noexcept override {
        return level <= commons::log::Level::Error;
    }
    void write(commons::log::Level, std::string_view target, std::string_view message) noexcept override {
        std::lock_guard lock(mutex_);
        records_.push_back(std::string(target) + ": " + std::string(message));
        if (records_.size() == 1) first_.set_value();
    }
    std::vector<std::string> wait_for_first() {
        first_future_.wait();
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> records_;
    std::promise<void> first_;
    std::future<void> first_future_ = first_.get_future();
};

TEST(Task, FailureIsLoggedWithItsReason) {
    auto backend = std::make_shared<CollectingBackend>();
    commons::log::set_backend(backend);
    { auto dropped = spawn(fails()); }
    const auto records = backend->wait_for_first();
    commons::log::set_backend(nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "runtime: Task failed: boom");
}

asio::awaitable<void> never_ends() {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> expect_cancelled(JoinHandle<void> handle) {
    EXPECT_EQ(co_await std::move(handle).join(),
              (commons::Result<void, JoinError>(commons::Err{JoinError::Cancelled})));
}

TEST(Task, TaskDroppedWithItsRunTimeIsCancelled) {
    for (const bool started : {false, true}) {
        std::optional<JoinHandle<void>> handle;
        {
            asio::io_context doomed;
            handle.emplace(spawn_on(doomed.get_executor(), never_ends()));
            if (started) doomed.poll();  // suspended in its wait when the run time goes
        }
        run_on_io(expect_cancelled(std::move(*handle)));
    }
}

asio::awaitable<std::thread::id> where_spawn_local_goes() {
    auto there = co_await spawn_local(where_am_i()).join();
    co_return there.value();
}

asio::awaitable<void> local_spawns_on_its_arbiter(Arbiter arbiter) {
    auto task_thread = co_await arbiter.spawn(where_am_i()).join();
    // From a task on that arbiter, spawn_local stays on it.
    auto nested = co_await arbiter.spawn(where_spawn_local_goes()).join();
    CO_ASSERT_TRUE(task_thread.has_value());
    CO_ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, *task_thread);
    EXPECT_NE(*task_thread, std::this_thread::get_id());
}

TEST(Task, SpawnLocalUsesTheCallersArbiter) {
    run_system([](System& system) { return local_spawns_on_its_arbiter(system.new_arbiter("local")); });
}

asio::awaitable<void> spawn_local_from_blocking_work() {
    // A blocking worker runs no run time of its own: the task is refused, not run elsewhere.
    auto refused = co_await spawn_blocking([] { return spawn_local(where_am_i()); }).join();
    CO_ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(co_await std::move(*refused).join(),
              (commons::Result<std::thread::id, JoinError>(commons::Err{JoinError::Cancelled})));
}

TEST(Task, SpawnLocalOffAnyRunTimeIsRefused) {
    commons::testing::LogCapture log;
    run_on_io(expect_cancelled(spawn_local(never_ends())));  // the test's own thread runs no run time
    run_on_io(spawn_local_from_blocking_work());
    const std::vector<std::string> refusal(
        2, "error|spawn_local called on a thread that runs no arbiter or run time: the task is dropped");
    EXPECT_EQ(log.lines_of(kLogTarget), refusal);
}

asio::awaitable<void> blocking_beyond_any_fixed_pool() {
    // Each piece of work holds its thread until the last one has started: a pool of fixed size
    // smaller than the count would never finish.
    constexpr int kCount = 40;
    auto started = std::make_shared<std::atomic<int>>(0);
    auto all_started = std::make_shared<std::promise<void>>();
    auto all = all_started->get_future().share();
    std::vector<JoinHandle<int>> handles;
    for (int i = 0; i < kCount; ++i) {
        handles.push_back(spawn_blocking([started, all_started, all, i] {
            if (++*started == kCount) all_started->set_value();
            all.wait();
            return i;
        }));
    }
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(co_await std::move(handles[i]).join(), (commons::Result<int, JoinError>(i)));

    // Blocking work that waits on other blocking work it started.
    auto nested = spawn_blocking([] {
        std::promise<int> inner;
        auto inner_done = inner.get_future();
        auto dropped = spawn_blocking([&inner] { inner.set_value(7); });
        return inner_done.get();
    });
    EXPECT_EQ(co_await std::move(nested).join(), (commons::Result<int, JoinError>(7)));
}

TEST(Task, BlockingPoolGrowsWhileWorkWaits) {
    run_on_io(blocking_beyond_any_fixed_pool());
}

// Fails when it is moved into its place, as a value whose copy runs out of memory does.
struct MoveFails {
    MoveFails() = default;
    MoveFails(const MoveFails&) { throw std::runtime_error("no room"); }
    MoveFails(MoveFails&&) { throw std::runtime_error("no room"); }
    MoveFails& operator=(const MoveFails&) = default;
};

asio::awaitable<void> results_that_cannot_be_delivered() {
    // The result is built, but moving it into the handle's channel throws.
    auto blocking = co_await spawn_blocking([] { return MoveFails{}; }).join();
    EXPECT_FALSE(blocking.has_value());
    if (!blocking) {
        EXPECT_EQ(blocking.error(), JoinError::Failed);
    }
}

TEST(Task, AResultThatCannotBeHandedOverIsAFailure) {
    run_on_io(results_that_cannot_be_delivered());
}

}  // namespace
}  // namespace runtime
