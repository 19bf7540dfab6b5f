// The frames of the server channel: a 4-byte big-endian payload length, then one REnvelope. Nothing else:
// no checksum, no padding, one envelope per frame. A payload may hold at most 10,000,000 bytes (a decimal
// limit); a length of 0 is a valid frame, the envelope with every field at its default.
//
//     auto frame = encode_frame(envelope);          // prefix and payload in one buffer of exactly that size
//
//     FrameReader reader;                            // the incoming side, fed as bytes arrive
//     auto space = reader.prepare();                 // read into it, then
//     reader.commit(n);
//     while (auto next = reader.next()) {            // a payload, none (more bytes needed), or FrameTooLong
//         if (!*next) break;
//         auto envelope = decode_envelope(**next);   // the REnvelope read into an envelope
//     }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "commons/result.h"
#include "domain/model/remoting.h"
#include "wire/error.h"

namespace zepchannel {

inline constexpr std::size_t kMaxFrameLength = 10'000'000;
inline constexpr std::size_t kPrefixLength = 4;

// One encoded frame, prefix included.
using Frame = std::vector<std::uint8_t>;

enum class FrameError : std::uint8_t {
    TooLong,       // the payload is longer than the limit
    EncodeFailed,  // the codec could not write the envelope (a fault of ours, logged by the codec)
};

// The envelope as a frame: its REnvelope encoded after the length prefix.
commons::Result<Frame, FrameError> encode_frame(const domain::Envelope& envelope,
                                                std::size_t max_length = kMaxFrameLength);

// The frame of an envelope's encoding appended to `out`, whose bytes before it stay. False when the codec
// could not write it (out is as before).
bool append_frame(std::vector<std::uint8_t>& out, const domain::EnvelopeEncoding& encoding);

// An envelope as the connection hands it on: in a block of its own, never null (see queues.h).
using IncomingEnvelope = std::unique_ptr<domain::Envelope>;

// The envelope of one payload, read straight into its block (domain::decode_envelope_into): what the REnvelope's
// decode (unknown fields skipped, nesting up to 100) and its conversion, which never fails, give.
commons::Result<IncomingEnvelope, wire::DecodeError> decode_incoming(std::span<const std::uint8_t> payload);
// The same envelope as a value (tests and tools).
commons::Result<domain::Envelope, wire::DecodeError> decode_envelope(std::span<const std::uint8_t> payload);

// Splits a byte stream into frame payloads. The buffer grows to hold one whole frame at most, so what it
// allocates is bounded by the length a prefix announces, which the limit bounds; a prefix above the limit
// is an error at once, before its payload is awaited.
class FrameReader {
public:
    explicit FrameReader(std::size_t max_length = kMaxFrameLength) : max_length_(max_length) {}

    // Free space at the end of the buffer to read into: at least min_free bytes, and room for the rest of
    // the frame whose prefix has arrived. Valid until the next call of a member other than commit.
    std::span<std::uint8_t> prepare(std::size_t min_free = 64 * 1024);
    // Marks n bytes of the space prepare() gave as read.
    void commit(std::size_t n) noexcept { end_ += n; }
    // prepare, copy and commit in one.
    void feed(std::span<const std::uint8_t> bytes);

    // The payload of the next whole frame, valid until the next call of prepare, feed or next; none when
    // more bytes are needed.
    commons::Result<std::optional<std::span<const std::uint8_t>>, FrameError> next();

    // Bytes received and not yet handed out as a frame (a frame cut here is incomplete).
    std::size_t buffered() const noexcept { return end_ - begin_; }

private:
    std::size_t max_length_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace zepchannel
