// The recording actor and the messages the actor test files share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/actor.h"
#include "runtime/testing/support.h"

// Test messages that appear inside co_await expressions hold only trivially destructible members:
// see the GCC 12 note in actor.h.
namespace runtime::actor_testing {

using testing::Gate;

struct Record {
    using Reply = int;
    int n;
};
struct GetSeen {
    using Reply = std::vector<int>;
};
struct StopNow {};
struct Block {
    std::shared_ptr<Gate> gate;
};
// Handled by notifying the actor of Record{n}.
struct Relay {
    int n;
};

using Log = std::shared_ptr<std::vector<std::string>>;

// Records the order in which it handles messages.
class Recorder {
public:
    Recorder() = default;
    explicit Recorder(Log log) : log_(std::move(log)) {}

    int handle(Record msg, Context<Recorder>&) {
        seen_.push_back(msg.n);
        return msg.n;
    }
    std::vector<int> handle(GetSeen, Context<Recorder>&) { return seen_; }
    void handle(StopNow, Context<Recorder>& ctx) { ctx.stop(); }
    void handle(Block msg, Context<Recorder>&) {
        msg.gate->entered.set_value();
        msg.gate->opened.wait();
    }
    void handle(Relay msg, Context<Recorder>& ctx) { ctx.notify(Record{msg.n}); }

    void started(Context<Recorder>&) { note("started"); }
    void stopping(Context<Recorder>&) { note("stopping"); }
    void stopped(Context<Recorder>&) { note("stopped"); }

private:
    void note(const char* what) {
        if (log_) log_->push_back(what);
    }

    std::vector<int> seen_;
    Log log_;
};

}  // namespace runtime::actor_testing
