// The two queues of one connection: the outgoing queue of frames (its sending end, the channel writer, is
// the remoting actor's; the I/O task takes from it) and the incoming queue of envelopes (the I/O task fills
// it; the connection task takes from it). Each holds 1,024 entries.
//
//     auto queues = zepchannel::make_queues();
//     spawn(io_task(std::move(stream), std::move(queues.outgoing), std::move(queues.incoming_sender)));
//     queues.writer.try_send(hello);          // refused at once when it cannot be queued
//     auto e = co_await queues.incoming.receive();   // (*e)->content_type
//
// An incoming envelope is held on the heap (IncomingEnvelope, never null): an envelope is about a kilobyte
// (its content's union holds every kind of delivery in place), and so the queue, its receiver's wait and
// the hand-offs after it move a pointer rather than the envelope, and the receiver's coroutine frame stays
// small enough for Asio to reuse instead of allocating one per envelope.
//
// The writer encodes each envelope into its frame before queuing it, so an envelope too long for a frame is
// refused to its sender with SendError and never reaches the connection. When every copy of the writer is
// gone the outgoing queue ends after the frames queued: the I/O task writes them and closes the TLS session.
// A frame still queued when the connection ends is discarded; a sender that must know its frame went out
// (a one-way message whose rows are deleted afterwards) waits with send_tracked().
//
// A writer that runs on the thread of the connection's I/O task (the remoting actor's, whose tasks send
// every frame) hands its frame to the task directly (zepchannel/outlet.h): written into the connection at
// once when nothing waits to be written, else put into the task's next write, never ahead of a frame queued
// before it from that thread. Its sender hears as it would through the queue.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "domain/model/remoting.h"
#include "runtime/channel.h"
#include "runtime/reply.h"
#include "zepchannel/error.h"
#include "zepchannel/frame.h"

namespace zepchannel {

inline constexpr std::size_t kQueueCapacity = 1024;

// A frame on its way to the server. `written`, when its sender waits on it, is answered once the I/O task
// has written the frame into the connection; dropped unanswered (the connection ended first, the write
// failed) it tells the sender that the frame never went.
struct OutgoingFrame {
    Frame bytes;
    runtime::ReplySlot<void> written;

    void mark_written() { written.send(); }
};

namespace detail {
class Outlet;
}  // namespace detail

class ChannelWriter {
public:
    ChannelWriter(runtime::ChannelSender<OutgoingFrame> sender, std::shared_ptr<detail::Outlet> outlet)
        : sender_(std::move(sender)), outlet_(std::move(outlet)) {}

    // Queues the envelope without waiting. SendError when it does not fit a frame, when the queue is full or
    // when the connection has ended.
    commons::Result<void, ChannelError> try_send(const domain::Envelope& envelope) const;
    // Queues the envelope, waiting while the queue is full. SendError as above, except for a full queue.
    boost::asio::awaitable<commons::Result<void, ChannelError>> send(domain::Envelope envelope) const;
    // As send(); the receiver it gives hears once the frame is written into the connection, or Closed when
    // the connection ended before it was.
    boost::asio::awaitable<commons::Result<runtime::ReplyReceiver<void>, ChannelError>> send_tracked(
        domain::Envelope envelope) const;

    // True once the I/O task has ended (nothing sent from then on reaches the server).
    bool closed() const { return sender_.closed(); }
    // This copy lets go; the queue ends when every copy has.
    void release() noexcept {
        sender_.release();
        outlet_.reset();
    }

private:
    // The envelope's frame, handed to the I/O task directly where it can take it (see above; `written` then
    // goes with it): nothing left to queue; else the frame to queue. SendError when it does not fit a frame,
    // cannot be encoded, or the task could not take it.
    commons::Result<std::optional<Frame>, ChannelError> frame_to_queue(const domain::EnvelopeEncoding& encoding,
                                                                       runtime::ReplySlot<void>* written) const;

    runtime::ChannelSender<OutgoingFrame> sender_;
    std::shared_ptr<detail::Outlet> outlet_;
};

// The I/O task's end of the outgoing queue: the frames queued, and the outlet through which the writers on
// the task's thread reach the task without the queue.
class OutgoingQueue : public runtime::ChannelReceiver<OutgoingFrame> {
public:
    OutgoingQueue(runtime::ChannelReceiver<OutgoingFrame> frames, std::shared_ptr<detail::Outlet> outlet)
        : runtime::ChannelReceiver<OutgoingFrame>(std::move(frames)), outlet_(std::move(outlet)) {}

    detail::Outlet& outlet() const noexcept { return *outlet_; }

private:
    std::shared_ptr<detail::Outlet> outlet_;
};

struct Queues {
    ChannelWriter writer;
    OutgoingQueue outgoing;
    runtime::ChannelSender<IncomingEnvelope> incoming_sender;
    runtime::ChannelReceiver<IncomingEnvelope> incoming;
};

Queues make_queues(std::size_t capacity = kQueueCapacity);

}  // namespace zepchannel
