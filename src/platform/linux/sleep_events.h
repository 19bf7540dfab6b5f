// The channel between the power-event monitor's thread and the service's sleep-event task: bounded with room
// for one sleep event, one sending and one receiving end.
//
//     auto [sender, receiver] = platform::linux::power::sleep_event_channel();
//     std::thread([s = std::move(sender)]() mutable { platform::linux::power::run_monitor(std::move(s)); })
//         .detach();
//     while (co_await receiver.async_receive()) { ... }   // false once the sending end is released
//
// A test drives the receiving side without a monitor by sending on the sender itself.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace platform::linux::power {

namespace detail {
struct SleepEventState;
}

class SleepEventSender;
class SleepEventReceiver;

std::pair<SleepEventSender, SleepEventReceiver> sleep_event_channel();

class SleepEventSender {
public:
    SleepEventSender(SleepEventSender&&) noexcept = default;
    SleepEventSender& operator=(SleepEventSender&& other) noexcept;
    ~SleepEventSender() { release(); }

    // Queues one sleep event, blocking the calling thread while the previous one has not been taken. False
    // when the receiving end is gone: the event is dropped.
    bool send();

    // Closes the channel: the receiver sees the end once it has taken what is queued.
    void release();

private:
    friend std::pair<SleepEventSender, SleepEventReceiver> sleep_event_channel();
    explicit SleepEventSender(std::shared_ptr<detail::SleepEventState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::SleepEventState> state_;
};

class SleepEventReceiver {
public:
    SleepEventReceiver(SleepEventReceiver&&) noexcept = default;
    SleepEventReceiver& operator=(SleepEventReceiver&& other) noexcept;
    ~SleepEventReceiver() { release(); }

    // Takes the next event, blocking the calling thread until there is one: true, or false when the channel
    // is closed and empty.
    bool receive();

    // The same for a task: waits without blocking its thread and resumes on the task's executor. One
    // receive may wait at a time.
    boost::asio::awaitable<bool> async_receive();

    // Gives the receiving end up: a waiting or later send returns false.
    void release();

private:
    friend std::pair<SleepEventSender, SleepEventReceiver> sleep_event_channel();
    explicit SleepEventReceiver(std::shared_ptr<detail::SleepEventState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::SleepEventState> state_;
};

}  // namespace platform::linux::power
