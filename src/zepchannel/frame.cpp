/*
 * Packs envelopes into length-prefixed frames and cuts a received byte stream back into payloads.
 * A frame is a four-byte big-endian length, which counts the payload only, followed by the encoded
 * envelope. On the reading side bytes enter through prepare() and commit(), or feed(), and next()
 * is called until it has no whole frame left; its payloads go to decode_incoming().
 */
#include "zepchannel/frame.h"

#include <algorithm>
#include <cstring>

#include "wire/codec.h"

namespace zepchannel {
namespace {

// Needs four readable bytes: 00 00 01 2C gives 300. Each byte is widened before its shift.
std::size_t read_prefix(const std::uint8_t* p) noexcept {
    return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | std::size_t{p[3]};
}

}  // namespace

commons::Result<Frame, FrameError> encode_frame(const domain::Envelope& envelope, std::size_t max_length) {
    const domain::EnvelopeEncoding encoding(envelope);
    const std::size_t length = encoding.length();
    if (length > max_length) return commons::Err{FrameError::TooLong};
    Frame frame;
    frame.reserve(kPrefixLength + length);
    if (!append_frame(frame, encoding)) return commons::Err{FrameError::EncodeFailed};
    return frame;
}

// Checks no maximum; encode_frame() does that before calling.
bool append_frame(std::vector<std::uint8_t>& out, const domain::EnvelopeEncoding& encoding) {
    const std::size_t length = encoding.length();
    const std::size_t start = out.size();
    // The codec writes into free capacity only; a buffer that frames are appended to grows by doubling.
    const std::size_t needed = start + kPrefixLength + length;
    // Reserving only what is needed could reallocate on every append. With capacity 100 and 110
    // needed, this takes 200.
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    if (encoding.append_to(out)) return true;
    // Drops the prefix and any partial payload, so the buffer still ends on a whole frame.
    out.resize(start);
    return false;
}

commons::Result<IncomingEnvelope, wire::DecodeError> decode_incoming(std::span<const std::uint8_t> payload) {
    // Read into its block at once: no wire record to fill, convert and destroy, no envelope moved.
    auto envelope = std::make_unique<domain::Envelope>();
    if (auto decoded = domain::decode_envelope_into(payload, *envelope); !decoded)
        return commons::Err{std::move(decoded).error()};
    return envelope;
}

commons::Result<domain::Envelope, wire::DecodeError> decode_envelope(std::span<const std::uint8_t> payload) {
    auto decoded = decode_incoming(payload);
    if (!decoded) return commons::Err{std::move(decoded).error()};
    return std::move(**decoded);
}

// Returns the whole free tail, at least min_free bytes. It may move or reallocate the buffer,
// which invalidates payloads handed out by next().
std::span<std::uint8_t> FrameReader::prepare(std::size_t min_free) {
    if (begin_ == end_) begin_ = end_ = 0;
    std::size_t wanted = min_free;
    if (end_ - begin_ >= kPrefixLength) {
        const std::size_t length = read_prefix(buffer_.data() + begin_);
        if (length <= max_length_) {
            // With 10 bytes held of a 300-byte payload's frame, 304 - 10 = 294 are missing. The
            // min keeps the unsigned subtraction from wrapping when more than the frame is already
            // there.
            const std::size_t missing = kPrefixLength + length - std::min(kPrefixLength + length, end_ - begin_);
            wanted = std::max(wanted, missing);
        }
    }
    if (buffer_.size() - end_ < wanted && begin_ > 0) {
        // What was handed out goes; the bytes of the frame in progress move to the front.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < wanted) buffer_.resize(end_ + wanted);
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    auto space = prepare(bytes.size());
    // An empty span may carry a null pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

commons::Result<std::optional<std::span<const std::uint8_t>>, FrameError> FrameReader::next() {
    using Next = std::optional<std::span<const std::uint8_t>>;
    const std::size_t available = end_ - begin_;
    if (available < kPrefixLength) return Next();
    const std::size_t length = read_prefix(buffer_.data() + begin_);
    // begin_ stays put, so further calls report the same error: without a usable length the next
    // frame cannot be found.
    if (length > max_length_) return commons::Err{FrameError::TooLong};
    if (available - kPrefixLength < length) return Next();
    const std::uint8_t* payload = buffer_.data() + begin_ + kPrefixLength;
    // Only the position advances; the payload's bytes stay in place until the next prepare() or
    // feed().
    begin_ += kPrefixLength + length;
    // A zero length yields an empty span, which differs from the empty optional that means "not
    // yet".
    return Next(std::span<const std::uint8_t>(payload, length));
}

}  // namespace zepchannel
