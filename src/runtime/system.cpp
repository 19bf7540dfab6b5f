#include "runtime/system.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/thread_context.h"

namespace runtime {
namespace detail {

class ArbiterCore {
public:
    ArbiterCore(std::string name, std::shared_ptr<Clock> clock)
        : io_(std::make_unique<asio::io_context>(1)),
          gate_(io_->get_executor()),
          work_(io_->get_executor()),
          name_(std::move(name)),
          clock_(std::move(clock)) {}

    ArbiterCore(const ArbiterCore&) = delete;
    ArbiterCore& operator=(const ArbiterCore&) = delete;

    ~ArbiterCore() {
        if (thread_.joinable()) thread_.join();
    }

    ArbiterGate& gate() noexcept { return gate_; }
    CellSetup cell_setup() { return CellSetup{gate_.executor, this, clock_}; }

    bool adopt(const std::shared_ptr<CellCore>& cell) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        std::erase_if(cells_, [](const auto& weak) { return weak.expired(); });
        cells_.push_back(cell);
        return true;
    }

    // For an arbiter made after the system stopped: it takes no actors and gets no thread.
    void refuse_actors() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }

    void start_thread() {
        thread_ = std::thread([this] {
            // Thread names are limited to 15 characters.
            const std::string short_name = name_.substr(0, 15);
            if (!short_name.empty()) pthread_setname_np(pthread_self(), short_name.c_str());
            run();
        });
    }

    // Stops its actors on its own thread, then ends its loop.
    void request_stop() {
        {
            std::lock_guard lock(mutex_);
            if (stop_posted_) return;
            stopping_ = true;
            stop_posted_ = true;
        }
        post_through_gate(*this, [this] {
            stop_actors();
            io_->stop();
        });
    }

    void run() {
        const ThreadContext context(ThreadContext::Kind::Arbiter, gate_.executor, this, clock_);
        io_->run();
    }

    // Once its thread has ended: closes the gate, then destroys the loop and the tasks still pending
    // in it, which also breaks any cycle of a pending task that holds its own arbiter.
    void tear_down() {
        {
            std::lock_guard lock(gate_.mutex);
            if (!gate_.open) return;
            gate_.open = false;
        }
        work_.reset();
        io_.reset();
    }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void stop_actors() {
        std::vector<std::shared_ptr<CellCore>> cells;
        {
            std::lock_guard lock(mutex_);
            for (const auto& weak : cells_) {
                if (auto cell = weak.lock()) cells.push_back(std::move(cell));
            }
            cells_.clear();
        }
        for (const auto& cell : cells)
            cell->stop_now();
    }

    // Read by other threads only through the gate, which is closed before it goes.
    std::unique_ptr<asio::io_context> io_;
    ArbiterGate gate_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    const std::string name_;
    const std::shared_ptr<Clock> clock_;
    std::thread thread_;

    std::mutex mutex_;
    bool stopping_ = false;
    bool stop_posted_ = false;
    std::vector<std::weak_ptr<CellCore>> cells_;
};

ArbiterGate& gate_of(ArbiterCore& core) noexcept {
    return core.gate();
}

CellSetup cell_setup(ArbiterCore& core) {
    return core.cell_setup();
}

bool adopt(ArbiterCore& core, const std::shared_ptr<CellCore>& cell) {
    return core.adopt(cell);
}

void start_on_arbiter(ArbiterCore& core, asio::awaitable<void> body) {
    ArbiterGate& gate = core.gate();
    std::lock_guard lock(gate.mutex);
    // Starts nothing once the loop is torn down; the dropped body then cancels its handle.
    if (gate.open) start_task(gate.executor, std::move(body));
}

}  // namespace detail

namespace {

// The current system, and its registry for look-ups from any thread.
std::atomic<System*> g_current{nullptr};
std::mutex g_registry_mutex;
std::shared_ptr<Registry> g_registry;  // guarded by g_registry_mutex

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "fatal: %s\n", message);
    std::abort();
}

}  // namespace

namespace detail {

std::shared_ptr<Registry> current_registry() {
    std::lock_guard lock(g_registry_mutex);
    return g_registry;
}

}  // namespace detail

Supervision service_supervision() {
    Supervision supervision;
    supervision.give_up = [] {
        if (System* system = System::try_current()) system->stop(kServiceFailureExitCode);
    };
    return supervision;
}

struct System::Shared {
    explicit Shared(std::shared_ptr<Clock> c) : clock(std::move(c)) {}

    std::shared_ptr<detail::ArbiterCore> add(std::shared_ptr<detail::ArbiterCore> core) {
        arbiters.push_back(core);
        return core;
    }

    const std::shared_ptr<Clock> clock;
    const std::shared_ptr<detail::ArbiterCore> system = std::make_shared<detail::ArbiterCore>("system", clock);
    std::mutex mutex;
    std::vector<std::shared_ptr<detail::ArbiterCore>> arbiters;  // the system arbiter first
    bool stopping = false;
    int exit_code = 0;
};

void Registry::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void Registry::clear() {
    std::unordered_map<std::type_index, std::any> services;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        services.swap(services_);
    }
}

System::System(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : steady_clock()),
      shared_(std::make_shared<Shared>(clock_)),
      arbiter_(shared_->add(shared_->system)),
      registry_(new Registry(arbiter_)) {
    System* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this)) fatal("a second runtime::System was created");
    std::lock_guard lock(g_registry_mutex);
    g_registry = registry_;
}

System::~System() {
    if (!finished_) {
        stop(0);
        static_cast<void>(run());
    }
    {
        // Look-ups from other threads end here; one under way holds the registry, which refuses it.
        std::lock_guard lock(g_registry_mutex);
        g_registry.reset();
    }
    std::vector<std::shared_ptr<detail::ArbiterCore>> arbiters;
    {
        std::lock_guard lock(shared_->mutex);
        arbiters.swap(shared_->arbiters);
    }
    // The other arbiters' loops go first, the system arbiter's last.
    for (auto it = arbiters.rbegin(); it != arbiters.rend(); ++it)
        (*it)->tear_down();
    arbiters.clear();
    g_current.store(nullptr);
}

System& System::current() {
    System* system = g_current.load();
    if (system == nullptr) fatal("no runtime::System exists");
    return *system;
}

System* System::try_current() noexcept {
    return g_current.load();
}

Arbiter System::new_arbiter(std::string name) {
    auto core = std::make_shared<detail::ArbiterCore>(std::move(name), clock_);
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
        core->refuse_actors();
    } else {
        core->start_thread();
    }
    return Arbiter(shared_->add(std::move(core)));
}

int System::run() {
    if (!finished_) {
        shared_->system->run();
        std::vector<std::shared_ptr<detail::ArbiterCore>> arbiters;
        {
            std::lock_guard lock(shared_->mutex);
            arbiters = shared_->arbiters;
        }
        for (const auto& core : arbiters)
            core->join();
        registry_->clear();
        finished_ = true;
    }
    std::lock_guard lock(shared_->mutex);
    return shared_->exit_code;
}

void System::stop(int exit_code) {
    std::vector<std::shared_ptr<detail::ArbiterCore>> arbiters;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return;
        shared_->stopping = true;
        shared_->exit_code = exit_code;
        arbiters = shared_->arbiters;
    }
    registry_->close();
    for (const auto& core : arbiters)
        core->request_stop();
}

}  // namespace runtime
