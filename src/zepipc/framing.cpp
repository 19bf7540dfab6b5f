#include "zepipc/framing.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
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

FrameDecoder::FrameDecoder(std::size_t max_length)
    : max_length_(std::min(max_length, kMaxFrameLength)), buffer_(kInitialBufferSize) {}

void FrameDecoder::start_large(std::size_t length) {
    // Only the frame's own bytes are buffered: it does not fit, so nothing follows it yet.
    const std::size_t arrived = end_ - begin_ - kFrameHeaderLength;
    payload_ = std::exchange(spare_, Bytes());
    limit_ = std::min(length, std::max(kPayloadStep, arrived));
    // A spare's old bytes are overwritten as the payload arrives; only new room is cleared.
    if (payload_.size() < limit_) payload_.resize(limit_);
    std::memcpy(payload_.data(), buffer_.data() + begin_ + kFrameHeaderLength, arrived);
    large_ = true;
    length_ = length;
    filled_ = arrived;
    begin_ = end_ = 0;
}

void FrameDecoder::recycle(Bytes spare) {
    if (spare.capacity() <= kMaxSpareCapacity && spare.capacity() > spare_.capacity()) spare_ = std::move(spare);
}

std::array<std::span<std::uint8_t>, 2> FrameDecoder::prepare() {
    into_payload_ = large_ && filled_ < length_;
    if (into_payload_) {
        if (filled_ == limit_) {
            limit_ = std::min(length_, 2 * limit_);
            if (payload_.size() < limit_) payload_.resize(limit_);
        }
        // The read buffer is empty while a payload is read into its own. Once that reaches the
        // frame's end, the same read takes the next header too: a large frame that follows is then
        // read straight into its own buffer as well, and a small one costs one more read.
        const std::span<std::uint8_t> rest(payload_.data() + filled_, limit_ - filled_);
        if (limit_ < length_) return {rest, std::span<std::uint8_t>()};
        return {rest, std::span(buffer_.data(), kFrameHeaderLength)};
    }
    if (end_ == buffer_.size()) {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == buffer_.size()) {
            const std::size_t length = load_length(buffer_.data());
            if (length > max_length_) {
                // No frame follows a refused header: what arrives after it only needs room.
                failure_ = frame_too_big(IoErrorKind::InvalidData);
                end_ = 0;
            } else if (!large_ && kFrameHeaderLength + length > buffer_.size()) {
                start_large(length);
                return prepare();
            } else {
                buffer_.resize(buffer_.size() * 2);  // whole frames that nobody has taken yet
            }
        }
    }
    return {std::span(buffer_.data() + end_, buffer_.size() - end_), std::span<std::uint8_t>()};
}

void FrameDecoder::commit(std::size_t n) {
    if (into_payload_) {
        const std::size_t taken = std::min(n, limit_ - filled_);
        filled_ += taken;
        n -= taken;
    }
    end_ = std::min(end_ + n, buffer_.size());
}

commons::Result<std::optional<Bytes>, IoError> FrameDecoder::next_frame() {
    if (failure_) return Err{*failure_};
    if (large_) {
        if (filled_ < length_) return std::optional<Bytes>();
        payload_.resize(length_);  // a spare may have been larger
        large_ = false;
        length_ = filled_ = limit_ = 0;
        return std::optional<Bytes>(std::exchange(payload_, Bytes()));
    }
    const std::size_t in_buffer = end_ - begin_;
    if (in_buffer < kFrameHeaderLength) return std::optional<Bytes>();
    const std::size_t length = load_length(buffer_.data() + begin_);
    if (length > max_length_) {
        failure_ = frame_too_big(IoErrorKind::InvalidData);
        return Err{*failure_};
    }
    const std::size_t total = kFrameHeaderLength + length;
    if (in_buffer < total) {
        if (total > buffer_.size()) start_large(length);
        return std::optional<Bytes>();
    }
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_ + kFrameHeaderLength);
    std::optional<Bytes> payload(std::exchange(spare_, Bytes()));
    payload->assign(first, first + static_cast<std::ptrdiff_t>(length));
    begin_ += total;
    if (begin_ == end_) begin_ = end_ = 0;
    return payload;
}

FrameResult FrameDecoder::finish() const {
    if (failure_) return Err{*failure_};
    if (!large_ && buffered() == 0) return std::optional<Bytes>();
    return Err{IoError(IoErrorKind::Other, "bytes remaining on stream")};
}

commons::Result<std::array<std::uint8_t, kFrameHeaderLength>, IoError> frame_header(std::size_t payload_length) {
    if (payload_length > kMaxFrameLength) return Err{frame_too_big(IoErrorKind::InvalidInput)};
    return std::array<std::uint8_t, kFrameHeaderLength>{
        static_cast<std::uint8_t>(payload_length >> 24), static_cast<std::uint8_t>(payload_length >> 16),
        static_cast<std::uint8_t>(payload_length >> 8), static_cast<std::uint8_t>(payload_length)};
}

asio::awaitable<FrameResult> FrameReader::read_frame(Bytes spare) {
    decoder_.recycle(std::move(spare));
    for (;;) {
        auto frame = decoder_.next_frame();
        if (!frame || frame->has_value()) co_return frame;
        if (ended_) co_return decoder_.finish();
        const auto space = decoder_.prepare();
        // What the socket holds now is taken without a round through the run time; Asio waits only
        // when there is nothing.
        iovec parts[2] = {{space[0].data(), space[0].size()}, {space[1].data(), space[1].size()}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = space[1].empty() ? 1 : 2;
        const ssize_t n = ::recvmsg(socket_->native_handle(), &message, MSG_DONTWAIT);
        if (n > 0) {
            decoder_.commit(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            ended_ = true;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return Err{IoError::last_os_error()};
        const std::array<asio::mutable_buffer, 2> buffers{asio::buffer(space[0].data(), space[0].size()),
                                                          asio::buffer(space[1].data(), space[1].size())};
        const auto [ec, got] = co_await socket_->async_read_some(buffers, asio::as_tuple(asio::use_awaitable));
        decoder_.commit(got);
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
    // Header and payload leave in one gather write; the payload is not copied. Asio takes over
    // only for what the socket has no room for now.
    iovec parts[2] = {{const_cast<std::uint8_t*>(header->data()), header->size()},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(socket_->native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = Err{IoError::last_os_error()};
            co_return result;
        }
        sent = 0;
    }
    const auto done = static_cast<std::size_t>(sent);
    if (done == header->size() + payload.size()) co_return result;
    std::array<asio::const_buffer, 2> rest{asio::buffer(*header), asio::buffer(payload.data(), payload.size())};
    if (done < header->size()) {
        rest[0] += done;
    } else {
        rest[0] = asio::const_buffer();
        rest[1] += done - header->size();
    }
    const auto [ec, written] = co_await asio::async_write(*socket_, rest, asio::as_tuple(asio::use_awaitable));
    if (ec) result = Err{IoError::from_code(ec)};
    co_return result;
}

FramedStream::FramedStream(LocalSocket socket, std::size_t max_read_length)
    : FramedStream(std::make_shared<LocalSocket>(std::move(socket)), max_read_length) {}

FramedStream framed_new(LocalSocket socket, std::size_t max_read_length) {
    return FramedStream(std::move(socket), max_read_length);
}

}  // namespace zepipc
