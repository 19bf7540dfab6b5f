// Which run time the calling thread belongs to (internal to the runtime module).
#pragma once

#include <memory>

#include "runtime/clock.h"

namespace runtime::detail {

// Installed for the life of a thread's event loop; nests.
class ThreadContext {
public:
    enum class Kind { Arbiter, ProcessRuntime, Blocking };

    // `owner` names the arbiter (or pool) whose thread this is; `clock` is its system's clock.
    ThreadContext(Kind kind, Executor executor, const void* owner = nullptr, std::shared_ptr<Clock> clock = nullptr);
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    ~ThreadContext();

    static const ThreadContext* current() noexcept;

    Kind kind() const noexcept { return kind_; }
    const Executor& executor() const noexcept { return executor_; }
    const void* owner() const noexcept { return owner_; }
    const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

private:
    Kind kind_;
    Executor executor_;
    const void* owner_;
    std::shared_ptr<Clock> clock_;
    const ThreadContext* previous_ = nullptr;
};

}  // namespace runtime::detail
