// The stop channel of service mode: the entry keeps the sending end while the run command runs, and the
// service stops when a message arrives or the sending end is released.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace zepmorvik {

namespace detail {
struct StopChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t messages = 0;
    bool sender_alive = true;
};
}  // namespace detail

class StopSender;
class StopReceiver;
std::pair<StopSender, StopReceiver> make_stop_channel();

class StopSender {
public:
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~StopSender() { release(); }

    // Unbounded: never blocks.
    void send() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            ++state_->messages;
        }
        state_->changed.notify_all();
    }

    // Closes the channel; the receiver's wait ends.
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->changed.notify_all();
        state_.reset();
    }

private:
    friend std::pair<StopSender, StopReceiver> make_stop_channel();
    explicit StopSender(std::shared_ptr<detail::StopChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopChannelState> state_;
};

// Used only while it holds the channel (not after being moved from).
class StopReceiver {
public:
    StopReceiver(StopReceiver&&) noexcept = default;
    StopReceiver& operator=(StopReceiver&&) noexcept = default;

    // Blocks until a message arrives (true, the message is taken) or the sending end is released (false).
    bool wait() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->messages > 0 || !state_->sender_alive; });
        if (state_->messages == 0) return false;
        --state_->messages;
        return true;
    }

    // True when wait() would return at once.
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->messages > 0 || !state_->sender_alive;
    }

private:
    friend std::pair<StopSender, StopReceiver> make_stop_channel();
    explicit StopReceiver(std::shared_ptr<detail::StopChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopChannelState> state_;
};

inline std::pair<StopSender, StopReceiver> make_stop_channel() {
    auto state = std::make_shared<detail::StopChannelState>();
    return {StopSender(state), StopReceiver(state)};
}

}  // namespace zepmorvik
