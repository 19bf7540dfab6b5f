#include "zepipc/ipc/client.h"

#include <utility>

#include "zepipc/transport/unix.h"

namespace zepipc::ipc {

namespace asio = boost::asio;
using commons::Err;

asio::awaitable<commons::Result<LocalSocket, IpcError>> send(std::string path, model::IpcMessage message,
                                                             TrustedPeers peers) {
    auto payload = model::encode_message(message);
    if (!payload) co_return Err{std::move(payload).error()};
    if (auto file = check_socket_file(path, peers); !file) co_return Err{IpcError(std::move(file).error())};
    // Each awaited call has a statement of its own: GCC 12 mishandles temporaries that live across a
    // co_await, such as the arguments of the call in `co_await f(x)`.
    auto connecting = transport::unix::connect(std::move(path));
    auto socket = co_await std::move(connecting);
    if (!socket) co_return Err{IpcError(std::move(socket).error())};
    if (auto trusted = check_peer(*socket, peers); !trusted) co_return Err{IpcError(std::move(trusted).error())};
    auto stream = framed_new(std::move(socket).value());
    if (auto written = co_await stream.write_frame(*payload); !written)
        co_return Err{IpcError(std::move(written).error())};
    // Nothing was read, so the frame codec holds nothing worth keeping.
    co_return std::move(stream.socket());
}

asio::awaitable<FrameResult> receive(LocalSocket socket) {
    auto stream = framed_new(std::move(socket));
    FrameResult frame = co_await stream.read_frame();
    co_return frame;
}

asio::awaitable<commons::Result<void, IpcError>> notify(std::string path, model::IpcMessage message,
                                                        TrustedPeers peers) {
    commons::Result<void, IpcError> result;
    auto sending = send(std::move(path), std::move(message), std::move(peers));
    auto socket = co_await std::move(sending);
    if (!socket) result = Err{std::move(socket).error()};
    co_return result;  // the socket closes here, unread
}

}  // namespace zepipc::ipc
