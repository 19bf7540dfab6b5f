/*
 * Runs a real accept loop on an io_context that moves only while a helper drives it, so a test
 * acts in turn as the peer and as the app core. The constructor binds the socket, starts the loop
 * and keeps the handle that stops it and the receiver of its events. A connection from
 * connect_raw() is used through write() and read(), while next_event() or answer_each() takes the
 * app core's side.
 */
#include "zepipc/ipc/listener_test_support.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "runtime/testing/support.h"
#include "zepipc/transport/unix.h"

namespace zepipc::testing {

namespace asio = boost::asio;
using runtime::testing::run_ready;
using runtime::testing::run_until_done;

Listening::Listening(ipc::TrustedPeers peers, ipc::AcceptOptions options) {
    auto [sender, receiver] = ipc::event_channel(io.get_executor());
    auto listener = ipc::IpcListener::bind(io.get_executor(), path, std::move(peers));
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed bind
    // is thrown.
    if (!listener) throw std::runtime_error(listener.error().message());
    auto [handle, shutdown] = ipc::shutdown_signal(io.get_executor(), path);
    // The flag is set whether the loop returns or throws; the exception itself is not kept. The
    // callback holds `this`, so the object must stay in place until the loop has ended.
    asio::co_spawn(io,
                   ipc::accept_loop(std::move(listener).value(), std::move(sender), std::move(shutdown),
                                    std::move(options)),
                   [this](std::exception_ptr) { accept_loop_ended = true; });
    // `this->` is needed because the local binding of the same name hides the member.
    this->handle.emplace(std::move(handle));
    events.emplace(std::move(receiver));
}

Listening::~Listening() {
    // Dropping the handle stops the loop and dropping the receiver releases connections that wait
    // to deliver. Both only take effect when the tasks run again, which must happen while `io` and
    // the members still exist.
    handle.reset();
    events.reset();
    run_ready(io);
}

ipc::IpcEvent Listening::next_event() {
    auto event = run_until_done(io, events->receive());
    if (!event) throw std::runtime_error("the event channel ended");
    return std::move(*event);
}

FramedStream Listening::connect_raw() {
    // Connects through the transport directly, with no list of trusted users on this side.
    return framed_new(run_until_done(io, transport::unix::connect(path)).value());
}

boost::system::error_code Listening::write(FramedStream& peer, const Bytes& bytes) {
    return run_until_done(
        io, [](LocalSocket& socket, const Bytes& data) -> asio::awaitable<boost::system::error_code> {
            // as_tuple turns a failure into a value, so a test may ignore a broken pipe.
            const auto [ec, n] =
                co_await asio::async_write(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
            co_return ec;
        }(peer.socket(), bytes));
}

FrameResult Listening::read(FramedStream& peer) {
    return run_until_done(io, peer.read_frame());
}

void Listening::answer_each(const std::map<model::IpcMessage::Kind, Bytes>& answers,
                            std::vector<model::IpcMessage>& seen) {
    // The coroutine gets its state as parameters, because a capture would die with the lambda
    // object at the end of this statement. `answers` and `seen` are references and must outlive
    // the task. The receiver moves into it, so next_event() cannot be used afterwards.
    asio::co_spawn(
        io,
        [](ipc::IpcEventReceiver events, const std::map<model::IpcMessage::Kind, Bytes>& answers,
           std::vector<model::IpcMessage>& seen) -> asio::awaitable<void> {
            while (auto event = co_await events.receive()) {
                seen.push_back(event->event_type);
                EXPECT_TRUE(event->reply_sender.try_send(answers.at(event->event_type.kind())));
            }
        }(std::move(*events), answers, seen),
        asio::detached);
}

}  // namespace zepipc::testing
