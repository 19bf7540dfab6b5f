// Request round trips to an actor: requests answered per second, with one request in flight or a
// full mailbox's worth, on the requester's own arbiter and across two arbiter threads.
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/system.h"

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

// Runs the benchmark loop on the system arbiter, which is the benchmark's own thread.
asio::awaitable<void> drive(benchmark::State* state, runtime::Addr<Echo> echo, long in_flight) {
    std::vector<asio::awaitable<runtime::RequestResult<Ping>>> replies;
    replies.reserve(static_cast<std::size_t>(in_flight));
    for (auto _ : *state) {
        for (long i = 0; i < in_flight; ++i)
            replies.push_back(echo.send(Ping{i}));
        for (auto& reply : replies) {
            auto answer = co_await std::move(reply);
            benchmark::DoNotOptimize(answer);
        }
        replies.clear();
    }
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

BENCHMARK(BM_RoundTripSameArbiter)->Arg(1)->Arg(16);
BENCHMARK(BM_RoundTripAcrossArbiters)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
