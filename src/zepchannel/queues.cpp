/*
 * Turns envelopes into frames and gets them to the I/O task by one of two routes. The writer's
 * three send methods share frame_to_queue(), which offers the encoding to the outlet first and
 * builds a frame for the queue when the outlet declines it. An empty optional therefore means
 * success with nothing left to queue, and the callers touch the channel just when a frame comes
 * back. make_queues() ties the writer and the outgoing queue to one outlet.
 */
#include "zepchannel/queues.h"

#include <optional>
#include <utility>

#include "zepchannel/outlet.h"

namespace zepchannel {

commons::Result<std::optional<Frame>, ChannelError> ChannelWriter::frame_to_queue(
    const domain::EnvelopeEncoding& encoding, runtime::ReplySlot<void>* written) const {
    // Checked before the outlet is asked, so neither route sees an encoding over the limit.
    if (encoding.length() > kMaxFrameLength) return commons::Err{ChannelError::send_error()};
    if (outlet_) {
        switch (outlet_->take(encoding, written)) {
            case detail::Outlet::Taken::No: break;
            case detail::Outlet::Taken::Yes: return std::optional<Frame>();
            // The outlet has the frame already; the empty OutgoingFrame carries no bytes and
            // serves as a wake-up through the queue. If the queue refuses it, the outlet is told
            // by wake_lost(), and the send still counts as done.
            case detail::Outlet::Taken::YesWake:
                if (!sender_.try_send(OutgoingFrame{})) outlet_->wake_lost();
                return std::optional<Frame>();
            case detail::Outlet::Taken::Failed: return commons::Err{ChannelError::send_error()};
        }
    }
    Frame frame;
    if (!append_frame(frame, encoding)) return commons::Err{ChannelError::send_error()};
    return std::optional<Frame>(std::move(frame));
}

commons::Result<void, ChannelError> ChannelWriter::try_send(const domain::Envelope& envelope) const {
    auto frame = frame_to_queue(domain::EnvelopeEncoding(envelope), nullptr);
    if (!frame) return commons::Err{std::move(frame).error()};
    if (*frame && !sender_.try_send(OutgoingFrame{**std::move(frame), {}}))
        return commons::Err{ChannelError::send_error()};
    return {};
}

boost::asio::awaitable<commons::Result<void, ChannelError>> ChannelWriter::send(domain::Envelope envelope) const {
    auto frame = frame_to_queue(domain::EnvelopeEncoding(std::move(envelope)), nullptr);
    if (!frame) co_return commons::Err{std::move(frame).error()};
    if (*frame) {
        auto sending = sender_.send(OutgoingFrame{**std::move(frame), {}});
        if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
    }
    co_return commons::Result<void, ChannelError>{};
}

boost::asio::awaitable<commons::Result<runtime::ReplyReceiver<void>, ChannelError>> ChannelWriter::send_tracked(
    domain::Envelope envelope) const {
    auto [slot, receiver] = runtime::reply_channel<void>();
    // The outlet gets the slot by address and may take it over; when it declines, the same slot
    // travels with the queued frame below, so one receiver serves both routes.
    auto frame = frame_to_queue(domain::EnvelopeEncoding(std::move(envelope)), &slot);
    if (!frame) co_return commons::Err{std::move(frame).error()};
    if (*frame) {
        auto sending = sender_.send(OutgoingFrame{**std::move(frame), std::move(slot)});
        if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
    }
    co_return std::move(receiver);
}

Queues make_queues(std::size_t capacity) {
    auto [out_tx, out_rx] = runtime::channel<OutgoingFrame>(capacity);
    auto [in_tx, in_rx] = runtime::channel<IncomingEnvelope>(capacity);
    auto outlet = std::make_shared<detail::Outlet>();
    return Queues{ChannelWriter(std::move(out_tx), outlet), OutgoingQueue(std::move(out_rx), outlet), std::move(in_tx),
                  std::move(in_rx)};
}

}  // namespace zepchannel
