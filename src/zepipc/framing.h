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
// The read buffer starts at 8,192 bytes and grows as a payload arrives, never to an announced length
// at once: a header alone cannot make the reader hold memory the peer never sends.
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
// A read buffer grown up to this size stays with the connection for the frames that follow.
inline constexpr std::size_t kRetainedBufferSize = 1 << 20;

using LocalSocket = boost::asio::local::stream_protocol::socket;

// The payload of the next frame, or nothing at end of stream.
using FrameResult = commons::Result<std::optional<Bytes>, IoError>;

class FrameDecoder {
public:
    FrameDecoder();

    // Where the next bytes from the peer go; never empty. Grows the buffer only when it is full,
    // to at most twice what it holds and no further than the frame being read needs.
    std::span<std::uint8_t> prepare();
    // `n` bytes were written at the start of the span prepare() gave.
    void commit(std::size_t n);

    // The next complete frame's payload from what was committed; nothing when more bytes are
    // needed. After an oversize header every call fails with the same error.
    commons::Result<std::optional<Bytes>, IoError> next_frame();

    // What to report when the peer has closed: end of stream at a frame boundary, else an error.
    FrameResult finish() const;

    std::size_t buffered() const noexcept { return end_ - begin_; }
    std::size_t capacity() const noexcept { return buffer_.size(); }

private:
    Bytes buffer_;
    std::size_t begin_ = 0;  // first byte not yet handed over
    std::size_t end_ = 0;    // one past the last byte committed
    std::optional<IoError> failure_;
};

// The 4-byte header of a payload, or the "frame size too big" refusal.
commons::Result<std::array<std::uint8_t, kFrameHeaderLength>, IoError> frame_header(std::size_t payload_length);

// Reading half of a framed connection; one task reads at a time.
class FrameReader {
public:
    explicit FrameReader(std::shared_ptr<LocalSocket> socket) : socket_(std::move(socket)) {}

    boost::asio::awaitable<FrameResult> read_frame();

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
    explicit FramedStream(LocalSocket socket);

    boost::asio::awaitable<FrameResult> read_frame() { return reader_.read_frame(); }
    boost::asio::awaitable<commons::Result<void, IoError>> write_frame(std::span<const std::uint8_t> payload) {
        return writer_.write_frame(payload);
    }

    LocalSocket& socket() noexcept { return reader_.socket(); }

    // The two halves; bytes already buffered for reading stay with the reader.
    std::pair<FrameReader, FrameWriter> split() && { return {std::move(reader_), std::move(writer_)}; }

private:
    explicit FramedStream(const std::shared_ptr<LocalSocket>& socket) : reader_(socket), writer_(socket) {}

    FrameReader reader_;
    FrameWriter writer_;
};

// Wraps a connected stream with the frame codec (at most kMaxFrameLength per frame).
FramedStream framed_new(LocalSocket socket);

}  // namespace zepipc
