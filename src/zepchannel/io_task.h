// The I/O task of one established connection: it moves frames between the TLS stream and the two queues
// (zepchannel/queues.h) and knows nothing of what the envelopes mean.
//
//     runtime::spawn_on(executor, zepchannel::io_task(std::move(connection), std::move(queues.outgoing),
//                                                     std::move(queues.incoming_sender), {}));
//
// Both directions run in the one task and the task ends as soon as either does:
// - outgoing: the frames waiting in the queue are written together and flushed when no further frame
//   waits; each frame whose sender waits for it hears once its write has completed. A writer on the task's
//   own thread hands its frame over without the queue (zepchannel/queues.h): written at once when nothing
//   waits, else with the task's next write. Writes go to the socket at once as far as it takes them, and the
//   task waits for the rest to leave before it writes more (zepchannel/socket.h). A write that makes no
//   progress for `write_stall` (the server keeps the connection but has stopped reading) ends the connection
//   as a failed write does; one watch of the whole connection sees to it, no timer is armed per write. When
//   the queue ends (every channel writer gone) the frames before the end are written, the TLS session is
//   shut down (close_notify; the peer's answer is awaited at most `close_timeout`) and the direction
//   finishes;
// - incoming: each frame is read, decoded and pushed into the incoming queue, waiting while it is full (the
//   server's frames are not read meanwhile). Every envelope is pushed, an Unknown one too. The end of the
//   stream, a read error, a prefix above 10,000,000 bytes, a payload that does not decode, a stream that ends
//   inside a frame, or an incoming queue whose receiver is gone end the direction.
// When the task ends it closes the connection and drops its ends of both queues: the connection task sees
// the end of the incoming queue, and frames still queued for the server are discarded. It logs nothing.
// Its executor must run one handler at a time on one thread (an arbiter's loop, an io_context run by one
// thread): both directions use the one stream.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "domain/model/remoting.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "zepchannel/connection.h"
#include "zepchannel/frame.h"
#include "zepchannel/queues.h"

namespace zepchannel {

struct IoSettings {
    // How long the shutdown of the TLS session waits for the server's close_notify.
    runtime::Duration close_timeout = std::chrono::seconds(5);
    // How long a write may go without writing a byte before the connection ends.
    runtime::Duration write_stall = std::chrono::seconds(60);
    // The clock of those waits; none: the clock of the thread the task runs on.
    std::shared_ptr<runtime::Clock> clock;
};

boost::asio::awaitable<void> io_task(std::unique_ptr<TlsConnection> connection, OutgoingQueue outgoing,
                                     runtime::ChannelSender<IncomingEnvelope> incoming, IoSettings settings);

}  // namespace zepchannel
