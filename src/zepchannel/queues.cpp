#include "zepchannel/queues.h"

#include <optional>
#include <utility>

#include "wire/codec.h"
#include "zepchannel/outlet.h"

namespace zepchannel {
namespace {

// The wire form's encoded length, or none when it is too long for a frame.
std::optional<std::size_t> frame_length(const domain::pb::REnvelope& wire) {
    const std::size_t length = wire::encoded_len(wire);
    if (length > kMaxFrameLength) return std::nullopt;
    return length;
}

std::optional<Frame> frame_of(const domain::pb::REnvelope& wire, std::size_t length) {
    Frame frame;
    if (!append_frame(frame, wire, length)) return std::nullopt;
    return frame;
}

}  // namespace

commons::Result<bool, ChannelError> ChannelWriter::hand_over(const domain::pb::REnvelope& wire, std::size_t length,
                                                             runtime::ReplySlot<void>* written) const {
    if (!outlet_) return false;
    switch (outlet_->take(wire, length, written)) {
        case detail::Outlet::Taken::No: return false;
        case detail::Outlet::Taken::Yes: return true;
        case detail::Outlet::Taken::YesWake:
            if (!sender_.try_send(OutgoingFrame{})) outlet_->wake_lost();
            return true;
        case detail::Outlet::Taken::Failed: break;
    }
    return commons::Err{ChannelError::send_error()};
}

commons::Result<void, ChannelError> ChannelWriter::try_send(const domain::Envelope& envelope) const {
    const auto wire = envelope.to_wire();
    const auto length = frame_length(wire);
    if (!length) return commons::Err{ChannelError::send_error()};
    auto handed = hand_over(wire, *length, nullptr);
    if (!handed) return commons::Err{std::move(handed).error()};
    if (*handed) return {};
    auto frame = frame_of(wire, *length);
    if (!frame || !sender_.try_send(OutgoingFrame{*std::move(frame), {}}))
        return commons::Err{ChannelError::send_error()};
    return {};
}

boost::asio::awaitable<commons::Result<void, ChannelError>> ChannelWriter::send(domain::Envelope envelope) const {
    const auto wire = std::move(envelope).to_wire();
    const auto length = frame_length(wire);
    if (!length) co_return commons::Err{ChannelError::send_error()};
    auto handed = hand_over(wire, *length, nullptr);
    if (!handed) co_return commons::Err{std::move(handed).error()};
    if (*handed) co_return commons::Result<void, ChannelError>{};
    auto frame = frame_of(wire, *length);
    if (!frame) co_return commons::Err{ChannelError::send_error()};
    auto sending = sender_.send(OutgoingFrame{*std::move(frame), {}});
    if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
    co_return commons::Result<void, ChannelError>{};
}

boost::asio::awaitable<commons::Result<runtime::ReplyReceiver<void>, ChannelError>> ChannelWriter::send_tracked(
    domain::Envelope envelope) const {
    const auto wire = std::move(envelope).to_wire();
    const auto length = frame_length(wire);
    if (!length) co_return commons::Err{ChannelError::send_error()};
    auto [slot, receiver] = runtime::reply_channel<void>();
    auto handed = hand_over(wire, *length, &slot);
    if (!handed) co_return commons::Err{std::move(handed).error()};
    if (*handed) co_return std::move(receiver);
    auto frame = frame_of(wire, *length);
    if (!frame) co_return commons::Err{ChannelError::send_error()};
    auto sending = sender_.send(OutgoingFrame{*std::move(frame), std::move(slot)});
    if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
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
