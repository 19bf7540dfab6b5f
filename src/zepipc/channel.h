// Bounded many-to-one channels between tasks, on Asio's concurrent channels.
//
// Asio's channel knows no senders, and closing it strands what it buffers. These halves add both:
// senders are copies of one another, and when the last copy is gone the receiver still takes every
// value sent before and then sees the end. When the receiver is gone, sends fail and every value
// still in the channel is dropped (with whatever it holds, such as a reply sender).
//
//     auto [tx, rx] = channel::bounded<Event>(executor, 256);
//     co_await tx.send(event);              // waits while 256 values are waiting
//     while (auto event = co_await rx.receive()) ...
//
// Any thread may use any half; one task receives at a time. The channel's execution context must
// outlive both halves.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zepipc::channel {

namespace detail {

// What both halves share. A null value marks the end of sending; a real value is never null (a
// pointer rather than an optional: GCC 12 warns falsely on the empty optionals Asio makes).
template <class T>
struct Shared {
    Shared(const boost::asio::any_io_executor& executor, std::size_t capacity) : channel(executor, capacity) {}

    // Empties the channel, taking in the sends that wait for room. Asio's own close() is never used:
    // it leaves buffered values and waiting sends where they are.
    void drop_all() {
        while (channel.try_receive([](boost::system::error_code, std::unique_ptr<T>) {})) {
        }
    }

    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::unique_ptr<T>)> channel;
    std::atomic<bool> receiver_gone{false};
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(const boost::asio::any_io_executor& executor, std::size_t capacity);

template <class T>
class Sender {
public:
    // Waits while the channel is full. False when the receiver is gone; the value is dropped then.
    boost::asio::awaitable<bool> send(T value) const {
        auto& shared = *group_->shared;
        if (shared.receiver_gone) co_return false;
        // Named, not a temporary of the co_await: GCC 12 mishandles those.
        auto boxed = std::make_unique<T>(std::move(value));
        auto sending = shared.channel.async_send(boost::system::error_code{}, std::move(boxed),
                                                 boost::asio::as_tuple(boost::asio::use_awaitable));
        const auto sent = co_await std::move(sending);
        co_return !std::get<0>(sent) && delivered(shared);
    }

    // Sends without waiting; false when the channel is full or the receiver is gone.
    bool try_send(T value) const {
        auto& shared = *group_->shared;
        if (shared.receiver_gone) return false;
        return shared.channel.try_send(boost::system::error_code{}, std::make_unique<T>(std::move(value))) &&
               delivered(shared);
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded<T>(const boost::asio::any_io_executor&, std::size_t);

    // Shared by all copies; its end is the end of sending.
    struct Group {
        explicit Group(std::shared_ptr<detail::Shared<T>> channel) : shared(std::move(channel)) {}
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        ~Group() {
            if (shared->receiver_gone) return;
            // Queued behind everything sent before; completes when taken or dropped.
            shared->channel.async_send(boost::system::error_code{}, std::unique_ptr<T>(),
                                       [](boost::system::error_code) {});
        }

        std::shared_ptr<detail::Shared<T>> shared;
    };

    // A value that got in while the receiver was leaving would stay there: drop it, and anything
    // else that did.
    static bool delivered(detail::Shared<T>& shared) {
        if (!shared.receiver_gone) return true;
        shared.drop_all();
        return false;
    }

    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : group_(std::make_shared<Group>(std::move(shared))) {}

    std::shared_ptr<Group> group_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
            ended_ = other.ended_;
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value in the order sent; nothing once every sender is gone and every value was taken,
    // or after close().
    boost::asio::awaitable<std::optional<T>> receive() {
        std::optional<T> value;
        if (!ended_ && shared_) {
            // A tuple, not a structured binding: GCC 12 mishandles those in coroutines.
            auto receiving = shared_->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            auto received = co_await std::move(receiving);
            if (!std::get<0>(received) && std::get<1>(received)) value = std::move(*std::get<1>(received));
        }
        if (!value) ended_ = true;
        co_return value;
    }

    // Refuses further values and drops the waiting ones.
    void close() {
        if (!shared_ || shared_->receiver_gone) return;
        shared_->receiver_gone = true;
        shared_->channel.cancel();  // fails the sends waiting for room
        shared_->drop_all();
        ended_ = true;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded<T>(const boost::asio::any_io_executor&, std::size_t);

    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<detail::Shared<T>> shared_;
    bool ended_ = false;
};

// A channel holding up to `capacity` values that nobody has received yet.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(const boost::asio::any_io_executor& executor, std::size_t capacity) {
    auto shared = std::make_shared<detail::Shared<T>>(executor, capacity);
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace zepipc::channel
