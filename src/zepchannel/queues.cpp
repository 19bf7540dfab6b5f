#include "zepchannel/queues.h"

#include <utility>

namespace zepchannel {

commons::Result<void, ChannelError> ChannelWriter::try_send(const domain::Envelope& envelope) const {
    auto frame = encode_frame(envelope);
    if (!frame || !sender_.try_send(OutgoingFrame{*std::move(frame), {}}))
        return commons::Err{ChannelError::send_error()};
    return {};
}

boost::asio::awaitable<commons::Result<void, ChannelError>> ChannelWriter::send(domain::Envelope envelope) const {
    auto frame = encode_frame(envelope);
    if (!frame) co_return commons::Err{ChannelError::send_error()};
    auto sending = sender_.send(OutgoingFrame{*std::move(frame), {}});
    if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
    co_return commons::Result<void, ChannelError>{};
}

boost::asio::awaitable<commons::Result<runtime::ReplyReceiver<void>, ChannelError>> ChannelWriter::send_tracked(
    domain::Envelope envelope) const {
    auto frame = encode_frame(envelope);
    if (!frame) co_return commons::Err{ChannelError::send_error()};
    auto [slot, receiver] = runtime::reply_channel<void>();
    auto sending = sender_.send(OutgoingFrame{*std::move(frame), std::move(slot)});
    if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
    co_return std::move(receiver);
}

Queues make_queues(std::size_t capacity) {
    auto [out_tx, out_rx] = runtime::channel<OutgoingFrame>(capacity);
    auto [in_tx, in_rx] = runtime::channel<domain::Envelope>(capacity);
    return Queues{ChannelWriter(std::move(out_tx)), std::move(out_rx), std::move(in_tx), std::move(in_rx)};
}

}  // namespace zepchannel
