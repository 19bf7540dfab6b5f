// The sending side of the IPC: one message to a socket, and the one reply frame of a request.
//
// Every connection carries one message. A request (connector.h) reads one reply frame on the same
// connection; a notification (an event of the service, a command of a second app instance) closes
// without reading. Nothing here retries, logs or sets a time-out: the caller decides, and may cancel
// an operation through Asio's cancellation slots (for example with a timer in `||`).
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "zepipc/error.h"
#include "zepipc/framing.h"
#include "zepipc/ipc/trusted_peers.h"
#include "zepipc/model/message.h"

namespace zepipc::ipc {

// Encodes the message (an encoding failure connects nowhere), checks that `path` is a socket (not a
// link) owned by one of `peers`, connects, checks that the listening process runs as one of `peers`
// and writes the message as one frame. Nothing is written to a stranger. Returns the connected
// socket; nothing has been read from it.
boost::asio::awaitable<commons::Result<LocalSocket, IpcError>> send(std::string path, model::IpcMessage message,
                                                                    TrustedPeers peers);

// Reads the next frame from the socket and closes it: anything the peer sends after that frame is
// never read.
boost::asio::awaitable<FrameResult> receive(LocalSocket socket);

// send(), then closes at once without reading: the receivers of notifications never answer.
boost::asio::awaitable<commons::Result<void, IpcError>> notify(std::string path, model::IpcMessage message,
                                                               TrustedPeers peers);

}  // namespace zepipc::ipc
