// Which run time the calling thread belongs to (internal to the runtime module).
#pragma once

#include "runtime/reply.h"

namespace runtime::detail {

// Installed for the life of a thread's event loop; nests.
class ThreadContext {
public:
    enum class Kind { Arbiter, ProcessRuntime };

    ThreadContext(Kind kind, Executor executor);
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    ~ThreadContext();

    static const ThreadContext* current() noexcept;

    Kind kind() const noexcept { return kind_; }
    const Executor& executor() const noexcept { return executor_; }

private:
    Kind kind_;
    Executor executor_;
    const ThreadContext* previous_ = nullptr;
};

}  // namespace runtime::detail
