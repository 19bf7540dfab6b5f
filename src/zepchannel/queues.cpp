#include "zepchannel/queues.h"

#include <utility>

namespace zepchannel {

commons::Result<void, ChannelError> ChannelWriter::try_send(const domain::Envelope& envelope) const {
    auto frame = encode_frame(envelope);
    if (!frame || !sender_.try_send(*std::move(frame))) return commons::Err{ChannelError::send_error()};
    return {};
}

boost::asio::awaitable<commons::Result<void, ChannelError>> ChannelWriter::send(domain::Envelope envelope) const {
    auto frame = encode_frame(envelope);
    if (!frame) co_return commons::Err{ChannelError::send_error()};
    auto sending = sender_.send(*std::move(frame));
    if (!co_await std::move(sending)) co_return commons::Err{ChannelError::send_error()};
    co_return commons::Result<void, ChannelError>{};
}

Queues make_queues(std::size_t capacity) {
    auto [out_tx, out_rx] = runtime::channel<Frame>(capacity);
    auto [in_tx, in_rx] = runtime::channel<domain::Envelope>(capacity);
    return Queues{ChannelWriter(std::move(out_tx)), std::move(out_rx), std::move(in_tx), std::move(in_rx)};
}

}  // namespace zepchannel
