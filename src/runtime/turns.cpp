#include "runtime/turns.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "runtime/reply.h"

namespace runtime {
namespace detail {

// Who holds the turn and who waits for it. The wake-ups are one-shot replies, answered outside the lock.
class TurnLine {
public:
    struct Place {
        std::uint64_t number;
        ReplyReceiver<void> wake;
    };

    // The turn at once (none), or a place at the end of the line.
    std::optional<Place> take_or_join() {
        std::lock_guard lock(mutex_);
        if (!held_) {
            held_ = true;
            return std::nullopt;
        }
        auto [slot, receiver] = reply_channel<void>();
        const std::uint64_t number = next_++;
        line_.push_back(Waiter{number, std::move(slot)});
        return Place{number, std::move(receiver)};
    }

    // The turn goes to the first in line, or is free when nobody waits. The holder stays marked meanwhile,
    // so that nobody who asks now gets ahead of the one woken.
    void end_turn() noexcept {
        ReplySlot<void> next;
        {
            std::lock_guard lock(mutex_);
            if (line_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(line_.front().wake);
            line_.pop_front();
        }
        next.send();
    }

    // Takes the place out of the line; false when the turn reached it first.
    bool leave(std::uint64_t number) noexcept {
        Waiter gone;
        {
            std::lock_guard lock(mutex_);
            const auto it =
                std::find_if(line_.begin(), line_.end(), [number](const Waiter& w) { return w.number == number; });
            if (it == line_.end()) return false;
            gone = std::move(*it);
            line_.erase(it);
        }
        return true;
    }

private:
    struct Waiter {
        std::uint64_t number = 0;
        ReplySlot<void> wake;
    };

    std::mutex mutex_;
    bool held_ = false;
    std::uint64_t next_ = 0;
    std::deque<Waiter> line_;
};

}  // namespace detail

namespace {

// A place in line while its coroutine waits: should the coroutine be destroyed instead (its run time
// shutting down), the place leaves the line, or, when the turn had reached it already, hands the turn on.
struct Waiting {
    std::shared_ptr<detail::TurnLine> line;
    std::uint64_t number;
    bool settled = false;

    ~Waiting() {
        if (!settled && !line->leave(number)) line->end_turn();
    }
};

}  // namespace

Turn& Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        end();
        line_ = std::move(other.line_);
    }
    return *this;
}

Turn::~Turn() {
    end();
}

void Turn::end() noexcept {
    if (auto line = std::move(line_)) line->end_turn();
}

Turns::Turns() : line_(std::make_shared<detail::TurnLine>()) {}

boost::asio::awaitable<std::optional<Turn>> Turns::take(Duration limit, std::shared_ptr<Clock> clock) const {
    auto place = line_->take_or_join();
    if (!place) co_return Turn(line_);
    Waiting waiting{line_, place->number};
    auto waking = std::move(place->wake).receive(limit, std::move(clock));
    const auto woken = co_await std::move(waking);
    waiting.settled = true;
    // A turn handed over just as the time ran out is this waiter's all the same: nobody else may have it.
    if (woken || !line_->leave(place->number)) co_return Turn(line_);
    co_return std::nullopt;
}

}  // namespace runtime
