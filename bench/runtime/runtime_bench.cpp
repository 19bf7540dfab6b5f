// Request round trips to an actor: requests answered per second, with one request in flight or a
// full mailbox's worth, on the requester's own arbiter (from a plain task and from a task of an actor)
// and across two arbiter threads. Beside them, the same round trips made of bare Asio posts (to the
// target and back), as the floor the runtime is measured against, and the heap allocations each round
// trip makes.
//
// Figures are wall time: across threads, the requester's CPU time leaves out the time it waits.
//
// Instructions per round trip (callgrind, Release, fixed iteration counts, the difference of two runs),
// before and after the answer's wait became one operation (no coroutine around it when the answer must be
// awaited, none at all when it is in already) and a parked handler took its owner's lock instead of one
// of its own: same arbiter, one in flight 4,419 -> 3,928 (bare Asio 2,099: 2.10x -> 1.87x); sixteen in
// flight 34,536 -> 29,651 per sixteen (bare 28,564: 1.21x -> 1.04x); across arbiters, one in flight
// 4,639 -> 4,170. What is left per request: the reply channel's allocation, nine mutex acquisitions
// (the mailbox's, the reply's, the parking service's on park and completion, Asio's scheduler on each
// of the two posts) and Asio's type-erased executor on each post.
//
// Then, with each post to a loop made through the loop's own executor (the mailbox's turns, a parked wait's
// wake-up, an actor task's wake-up as the task's step), the turn that empties the mailbox ending its run,
// and a request sharing one allocation with its answer's channel (allocations per request 2 -> 1):
// same arbiter, one in flight 3,920 -> 2,913 (bare Asio 2,109: 1.86x -> 1.38x); sixteen in flight
// 29,247 -> 24,821 per sixteen (bare 28,564: 1.02x -> 0.87x); from an actor's task (BM_RoundTripFromActorTask,
// run on the earlier code as well), one in flight 6,228 -> 3,310 and sixteen 31,739 -> 25,263, the task's
// executor having allocated on each property request of each wake-up's type-erased post. Across arbiters
// the counts depend on how the two threads take turns: one in flight 3,890..5,102 -> 4,000 (bare
// 2,748..3,164), sixteen 31,749..34,260 -> 26,811..26,992 (bare 34,900), with two context switches per
// round trip before and after (perf stat). Wall medians (interleaved runs of five repetitions on a loaded
// machine): same arbiter, one in flight 971 -> 605 ns (bare 441..465), sixteen 5,648 -> 4,454 ns (bare
// 5,185..5,235); across arbiters within the machine's swing of 18 to 37 us, as bare Asio's.
// What is left per request: six mutex acquisitions (the mailbox's on send and on take, the reply's on park
// and on answer, the parking service's on park and on completion) besides Asio's own, and the awaitable
// frames of the wait.
// The counting operator new below and GCC's view of inlined frees do not agree on their pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/system.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counts every heap allocation of the program, so that a benchmark can report them per round trip.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace asio = boost::asio;

struct Ping {
    using Reply = long;
    long n;
};

class Echo {
public:
    long handle(Ping msg, runtime::Context<Echo>&) { return msg.n; }
};

// Allocations counted from construction to report(), per item processed.
class AllocationCounter {
public:
    explicit AllocationCounter(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
    void report(long items) {
        const long made = g_allocations.load() - start_;
        state_.counters["allocs_per_item"] = items > 0 ? static_cast<double>(made) / static_cast<double>(items) : 0;
    }

private:
    benchmark::State& state_;
    long start_;
};

// Runs the benchmark loop on the system arbiter, which is the benchmark's own thread.
asio::awaitable<void> drive(benchmark::State* state, runtime::Addr<Echo> echo, long in_flight) {
    std::vector<asio::awaitable<runtime::RequestResult<Ping>>> replies;
    replies.reserve(static_cast<std::size_t>(in_flight));
    AllocationCounter allocations(*state);
    for (auto _ : *state) {
        for (long i = 0; i < in_flight; ++i)
            replies.push_back(echo.send(Ping{i}));
        for (auto& reply : replies) {
            auto answer = co_await std::move(reply);
            benchmark::DoNotOptimize(answer);
        }
        replies.clear();
    }
    allocations.report(state->iterations() * in_flight);
    state->SetItemsProcessed(state->iterations() * in_flight);
    runtime::System::current().stop(0);
}

void round_trips(benchmark::State& state, bool across_arbiters) {
    runtime::System system;
    const runtime::Arbiter arbiter = across_arbiters ? system.new_arbiter("echo") : system.arbiter();
    auto echo = arbiter.start(Echo{});
    system.arbiter().spawn(drive(&state, echo, state.range(0)));
    system.run();
}

void BM_RoundTripSameArbiter(benchmark::State& state) {
    round_trips(state, false);
}
void BM_RoundTripAcrossArbiters(benchmark::State& state) {
    round_trips(state, true);
}

// The same loop as a task of an actor (Context::spawn), on the echo's arbiter: the way actors ask.
struct Drive {
    benchmark::State* state;
    runtime::Addr<Echo> echo;
    long in_flight;
};

class Asker {
public:
    void handle(Drive msg, runtime::Context<Asker>& ctx) { ctx.spawn(drive(msg.state, msg.echo, msg.in_flight)); }
};

void BM_RoundTripFromActorTask(benchmark::State& state) {
    runtime::System system;
    auto echo = system.arbiter().start(Echo{});
    auto asker = system.arbiter().start(Asker{});
    asker.do_send(Drive{&state, echo, state.range(0)});
    system.run();
}

// The bare floor: `count` requests posted to the target executor, each answered by a post back to
// the requester's executor; the awaiting coroutine resumes when the last answer is in.
asio::awaitable<void> bare_round_trips(asio::any_io_executor target, long count) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [target, count](auto handler) {
            struct Batch {
                decltype(handler) resume;
                long left;
            };
            auto* batch = new Batch{std::move(handler), count};
            const auto home = asio::get_associated_executor(batch->resume);
            for (long i = 0; i < count; ++i) {
                asio::post(target, [batch, home, i] {
                    benchmark::DoNotOptimize(i);
                    asio::post(home, [batch] {
                        if (--batch->left > 0) return;
                        auto resume = std::move(batch->resume);
                        delete batch;
                        std::move(resume)();
                    });
                });
            }
        },
        asio::use_awaitable);
}

asio::awaitable<void> drive_bare(benchmark::State* state, asio::any_io_executor target, long in_flight,
                                 asio::io_context* home) {
    AllocationCounter allocations(*state);
    for (auto _ : *state)
        co_await bare_round_trips(target, in_flight);
    allocations.report(state->iterations() * in_flight);
    state->SetItemsProcessed(state->iterations() * in_flight);
    home->stop();
}

void bare_asio(benchmark::State& state, bool across_threads) {
    asio::io_context home(1);
    asio::io_context other(1);
    auto work = asio::make_work_guard(other);
    std::thread other_thread;
    if (across_threads) other_thread = std::thread([&other] { other.run(); });
    const asio::any_io_executor target = across_threads ? other.get_executor() : home.get_executor();
    auto home_work = asio::make_work_guard(home);
    asio::co_spawn(home, drive_bare(&state, target, state.range(0), &home), asio::detached);
    home.run();
    work.reset();
    if (other_thread.joinable()) other_thread.join();
}

void BM_BareAsioSameThread(benchmark::State& state) {
    bare_asio(state, false);
}
void BM_BareAsioAcrossThreads(benchmark::State& state) {
    bare_asio(state, true);
}

BENCHMARK(BM_RoundTripSameArbiter)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_RoundTripFromActorTask)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_BareAsioSameThread)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_RoundTripAcrossArbiters)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_BareAsioAcrossThreads)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
