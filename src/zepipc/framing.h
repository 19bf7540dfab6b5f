// Frames of the local IPC: a 4-byte big-endian payload length, then the payload (one MessagePack
// value). Nothing else is on the wire: no offset, no adjustment, no other header.
//
// FrameDecoder is the byte-level codec; FramedStream runs it over a connected Unix-domain stream
// socket with Asio coroutines. Reading hands over one payload per frame, end of stream at a frame
// boundary, or an I/O error:
//   - a header above kMaxFrameLength: kind InvalidData, "frame size too big" (no further frames);
//   - the peer closing in the middle of a frame: kind Other, "bytes remaining on stream".
// Writing refuses a payload above kMaxFrameLength with kind InvalidInput, "frame size too big", and
// writes nothing then.
//
// Frames that fit the 8,192-byte read buffer are taken apart in it, many to a read. A larger payload
// is read straight into the buffer that is handed over, which grows as the payload arrives, never to
// an announced length at once: a header alone holds at most kPayloadStep bytes, and beyond that the
// buffer is at most twice what arrived.
//
// A payload is a vector of its own, which costs an allocation and (for a large one) clearing its bytes
// before they are read. A reader that is done with a payload hands it back with the next read_frame()
// and its memory carries the next payload instead: a connection loop then allocates nothing per frame.
//
// Reads and writes first try the socket at once without waiting, and wait through Asio only when it
// has nothing to give or no room: a frame costs its system calls, not a round through the run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "commons/result.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"

namespace zepipc {

inline constexpr std::size_t kMaxFrameLength = 100'000'000;
inline constexpr std::size_t kFrameHeaderLength = 4;
inline constexpr std::size_t kInitialBufferSize = 8192;
// What a payload too large for the read buffer is given before its bytes arrive.
inline constexpr std::size_t kPayloadStep = 64 * 1024;
// A payload handed back for reuse is kept up to this capacity.
inline constexpr std::size_t kMaxSpareCapacity = 1 << 20;

using LocalSocket = boost::asio::local::stream_protocol::socket;

// The payload of the next frame, or nothing at end of stream.
using FrameResult = commons::Result<std::optional<Bytes>, IoError>;

class FrameDecoder {
public:
    // `max_length`: the largest payload taken; a larger header is refused as above kMaxFrameLength is.
    explicit FrameDecoder(std::size_t max_length = kMaxFrameLength);

    // Where the next bytes from the peer go, in order: the first span is never empty. While a large
    // payload is read, its own buffer up to the frame's end (grown when full to at most twice what it
    // holds), then, once that reaches the end, room for the next header; else the read buffer's free
    // room alone.
    std::array<std::span<std::uint8_t>, 2> prepare();
    // `n` bytes were written into the spans prepare() gave, filling them in order.
    void commit(std::size_t n);

    // The next complete frame's payload from what was committed; nothing when more bytes are
    // needed. After an oversize header every call fails with the same error.
    commons::Result<std::optional<Bytes>, IoError> next_frame();

    // What to report when the peer has closed: end of stream at a frame boundary, else an error.
    FrameResult finish() const;

    // A payload the caller is done with: its memory may carry a later payload. Kept up to
    // kMaxSpareCapacity.
    void recycle(Bytes spare);

    // Bytes received and not yet handed over.
    std::size_t buffered() const noexcept { return end_ - begin_ + (large_ ? kFrameHeaderLength + filled_ : 0); }
    // Bytes of memory held: the read buffer, a large payload's buffer and a payload handed back.
    std::size_t capacity() const noexcept { return buffer_.capacity() + payload_.capacity() + spare_.capacity(); }

private:
    // Moves the frame at the front of the read buffer, announcing `length`, to a payload buffer.
    void start_large(std::size_t length);

    std::size_t max_length_;
    Bytes buffer_;
    std::size_t begin_ = 0;  // first byte not yet handed over
    std::size_t end_ = 0;    // one past the last byte committed
    // A payload read into its own buffer: `length_` announced, `filled_` arrived, room for `limit_`
    // (payload_ may be larger when it was a spare).
    bool large_ = false;
    Bytes payload_;
    std::size_t length_ = 0;
    std::size_t filled_ = 0;
    std::size_t limit_ = 0;
    Bytes spare_;
    bool into_payload_ = false;  // the last prepare() began with the payload's buffer
    std::optional<IoError> failure_;
};

// The 4-byte header of a payload, or the "frame size too big" refusal.
commons::Result<std::array<std::uint8_t, kFrameHeaderLength>, IoError> frame_header(std::size_t payload_length);

// Reading half of a framed connection; one task reads at a time.
class FrameReader {
public:
    explicit FrameReader(std::shared_ptr<LocalSocket> socket, std::size_t max_length = kMaxFrameLength)
        : socket_(std::move(socket)), decoder_(max_length) {}

    // `spare`: an earlier payload the caller is done with (FrameDecoder::recycle).
    boost::asio::awaitable<FrameResult> read_frame(Bytes spare = {});

    LocalSocket& socket() noexcept { return *socket_; }

private:
    std::shared_ptr<LocalSocket> socket_;
    FrameDecoder decoder_;
    bool ended_ = false;  // the peer closed: every later read reports the same end
};

// Writing half of a framed connection; one task writes at a time. Each frame is flushed at once.
class FrameWriter {
public:
    explicit FrameWriter(std::shared_ptr<LocalSocket> socket) : socket_(std::move(socket)) {}

    // `payload` must stay valid until the returned awaitable completes.
    boost::asio::awaitable<commons::Result<void, IoError>> write_frame(std::span<const std::uint8_t> payload);

    LocalSocket& socket() noexcept { return *socket_; }

private:
    std::shared_ptr<LocalSocket> socket_;
};

// A connected stream with the frame codec. Its halves share the socket and may be used by two tasks,
// one reading and one writing.
class FramedStream {
public:
    explicit FramedStream(LocalSocket socket, std::size_t max_read_length = kMaxFrameLength);

    boost::asio::awaitable<FrameResult> read_frame(Bytes spare = {}) { return reader_.read_frame(std::move(spare)); }
    boost::asio::awaitable<commons::Result<void, IoError>> write_frame(std::span<const std::uint8_t> payload) {
        return writer_.write_frame(payload);
    }

    LocalSocket& socket() noexcept { return reader_.socket(); }

    // The two halves; bytes already buffered for reading stay with the reader.
    std::pair<FrameReader, FrameWriter> split() && { return {std::move(reader_), std::move(writer_)}; }

private:
    FramedStream(const std::shared_ptr<LocalSocket>& socket, std::size_t max_read_length)
        : reader_(socket, max_read_length), writer_(socket) {}

    FrameReader reader_;
    FrameWriter writer_;
};

// Wraps a connected stream with the frame codec (at most kMaxFrameLength per frame). A reader that
// expects only small frames names a lower bound for what it reads: a peer then cannot make it hold
// more than that for one unfinished frame.
FramedStream framed_new(LocalSocket socket, std::size_t max_read_length = kMaxFrameLength);

}  // namespace zepipc
