#include "zepipc/framing.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zepipc {
namespace {

namespace asio = boost::asio;
using commons::Err;

IoError frame_too_big(IoErrorKind kind) {
    return IoError(kind, "frame size too big");
}

std::size_t load_length(const std::uint8_t* p) {
    return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | std::size_t{p[3]};
}

}  // namespace

FrameDecoder::FrameDecoder() : buffer_(kInitialBufferSize) {}

std::span<std::uint8_t> FrameDecoder::prepare() {
    if (end_ == buffer_.size() && begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) {
        // Full with one unfinished frame: double what arrived, but not past what this frame needs.
        std::size_t wanted = buffer_.size() * 2;
        if (buffered() >= kFrameHeaderLength)
            wanted = std::min(wanted, kFrameHeaderLength + load_length(buffer_.data() + begin_));
        buffer_.resize(std::max(wanted, buffer_.size() + 1));
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameDecoder::commit(std::size_t n) {
    end_ = std::min(end_ + n, buffer_.size());
}

commons::Result<std::optional<Bytes>, IoError> FrameDecoder::next_frame() {
    if (failure_) return Err{*failure_};
    if (buffered() < kFrameHeaderLength) return std::optional<Bytes>();
    const std::size_t length = load_length(buffer_.data() + begin_);
    if (length > kMaxFrameLength) {
        failure_ = frame_too_big(IoErrorKind::InvalidData);
        return Err{*failure_};
    }
    const std::size_t total = kFrameHeaderLength + length;
    if (buffered() < total) return std::optional<Bytes>();

    Bytes payload;
    if (begin_ == 0 && end_ == total && buffer_.size() > kRetainedBufferSize) {
        // A large buffer holding this frame alone is handed over rather than copied; an idle
        // connection keeps no more than kRetainedBufferSize.
        payload = std::move(buffer_);
        payload.erase(payload.begin(), payload.begin() + kFrameHeaderLength);
        payload.resize(length);
        buffer_.assign(kInitialBufferSize, 0);
        begin_ = end_ = 0;
    } else {
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_ + kFrameHeaderLength);
        payload.assign(first, first + static_cast<std::ptrdiff_t>(length));
        begin_ += total;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    return std::optional<Bytes>(std::move(payload));
}

FrameResult FrameDecoder::finish() const {
    if (failure_) return Err{*failure_};
    if (buffered() == 0) return std::optional<Bytes>();
    return Err{IoError(IoErrorKind::Other, "bytes remaining on stream")};
}

commons::Result<std::array<std::uint8_t, kFrameHeaderLength>, IoError> frame_header(std::size_t payload_length) {
    if (payload_length > kMaxFrameLength) return Err{frame_too_big(IoErrorKind::InvalidInput)};
    return std::array<std::uint8_t, kFrameHeaderLength>{
        static_cast<std::uint8_t>(payload_length >> 24), static_cast<std::uint8_t>(payload_length >> 16),
        static_cast<std::uint8_t>(payload_length >> 8), static_cast<std::uint8_t>(payload_length)};
}

asio::awaitable<FrameResult> FrameReader::read_frame() {
    for (;;) {
        auto frame = decoder_.next_frame();
        if (!frame || frame->has_value()) co_return frame;
        if (ended_) co_return decoder_.finish();
        const auto space = decoder_.prepare();
        const auto [ec, n] = co_await socket_->async_read_some(asio::buffer(space.data(), space.size()),
                                                               asio::as_tuple(asio::use_awaitable));
        decoder_.commit(n);
        if (ec == asio::error::eof)
            ended_ = true;  // what is buffered may still hold whole frames
        else if (ec)
            co_return Err{IoError::from_code(ec)};
    }
}

asio::awaitable<commons::Result<void, IoError>> FrameWriter::write_frame(std::span<const std::uint8_t> payload) {
    commons::Result<void, IoError> result;  // one named result: GCC 12 misreads a returned temporary here
    const auto header = frame_header(payload.size());
    if (!header) {
        result = Err{header.error()};
        co_return result;
    }
    // Header and payload leave in one gather write; the payload is not copied.
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(*header),
                                                    asio::buffer(payload.data(), payload.size())};
    const auto [ec, written] = co_await asio::async_write(*socket_, buffers, asio::as_tuple(asio::use_awaitable));
    if (ec) result = Err{IoError::from_code(ec)};
    co_return result;
}

FramedStream::FramedStream(LocalSocket socket) : FramedStream(std::make_shared<LocalSocket>(std::move(socket))) {}

FramedStream framed_new(LocalSocket socket) {
    return FramedStream(std::move(socket));
}

}  // namespace zepipc
