// Turns: a fair exclusion for tasks. One task holds the turn at a time; the others wait in the order they
// asked, each no longer than it chose.
//
//     runtime::Turns turns;                                        // copies share one line
//     auto taking = turns.take(std::chrono::seconds(30));
//     std::optional<runtime::Turn> turn = co_await std::move(taking);
//     if (!turn) return;                                           // no turn within 30 s: out of the line
//     ...                                                          // alone until `turn` is dropped
//
// An ended turn goes straight to the longest waiter, so nobody who asks later gets it first (a lock whose
// waiters race for it when it is freed may pass one of them over again and again). A waiter whose time ran
// out, or whose coroutine was destroyed, leaves the line; one the turn reached as its time ran out has it.
// Any thread may take and end turns; a wait ends on its own executor.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.h"

namespace runtime {

namespace detail {
class TurnLine;
}  // namespace detail

// The turn, while it lives. Move-only; dropping it hands the turn on.
class Turn {
public:
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    ~Turn();

private:
    friend class Turns;
    explicit Turn(std::shared_ptr<detail::TurnLine> line) noexcept : line_(std::move(line)) {}
    void end() noexcept;

    std::shared_ptr<detail::TurnLine> line_;
};

class Turns {
public:
    Turns();

    // The turn, once everyone who asked before has had theirs; none when `limit` passes first on `clock`.
    boost::asio::awaitable<std::optional<Turn>> take(Duration limit,
                                                     std::shared_ptr<Clock> clock = current_clock()) const;

private:
    std::shared_ptr<detail::TurnLine> line_;
};

}  // namespace runtime
