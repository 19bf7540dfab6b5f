#include "zepipc/framing.h"

#include <cstdint>
#include <cstring>
#include <future>
#include <initializer_list>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "zepipc/test_support.h"

namespace zepipc {
namespace {

namespace asio = boost::asio;
using testing::frame_of;
using testing::hex;

// Hands `bytes` over as a socket would: each read fills the spans prepare() gives, in order, with at
// most `chunk` bytes.
void feed(FrameDecoder& decoder, const Bytes& bytes, std::size_t chunk = SIZE_MAX) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = 0;
        for (auto space : decoder.prepare()) {
            const std::size_t part = std::min({space.size(), bytes.size() - done - n, chunk - n});
            if (part > 0) std::memcpy(space.data(), bytes.data() + done + n, part);
            n += part;
        }
        ASSERT_GT(n, 0u);
        decoder.commit(n);
        done += n;
    }
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(FrameDecoder, SplitsFramesAndKeepsTheRest) {
    FrameDecoder decoder;
    feed(decoder, hex("00 00 00 00  00 00 00 02 'ab'  00 00 00 03 'cd'"));
    EXPECT_EQ(decoder.next_frame().value(), Bytes{});  // a zero-length frame is an empty payload
    EXPECT_EQ(decoder.next_frame().value(), hex("'ab'"));
    EXPECT_EQ(decoder.next_frame().value(), std::nullopt);  // "cd" of three bytes so far
    EXPECT_EQ(decoder.buffered(), 6u);
    EXPECT_EQ(decoder.finish().error(), IoError(IoErrorKind::Other, "bytes remaining on stream"));
    feed(decoder, hex("'e'"));
    EXPECT_EQ(decoder.next_frame().value(), hex("'cde'"));
    EXPECT_EQ(decoder.finish().value(), std::nullopt);  // closed at a frame boundary
}

TEST(FrameDecoder, MaximumLength) {
    FrameDecoder exact;
    feed(exact, hex("05 f5 e1 00"));  // 100,000,000
    EXPECT_EQ(exact.next_frame().value(), std::nullopt);

    FrameDecoder over;
    feed(over, hex("05 f5 e1 01 'x'"));  // 100,000,001
    const IoError too_big(IoErrorKind::InvalidData, "frame size too big");
    EXPECT_EQ(over.next_frame().error(), too_big);
    feed(over, hex("00 00 00 00"));
    EXPECT_EQ(over.next_frame().error(), too_big);  // no further frames
    EXPECT_EQ(over.finish().error(), too_big);

    EXPECT_TRUE(frame_header(kMaxFrameLength));
    EXPECT_EQ(frame_header(kMaxFrameLength + 1).error(), IoError(IoErrorKind::InvalidInput, "frame size too big"));
}

TEST(FrameDecoder, MemoryGrowsWithTheDataNotWithTheHeader) {
    FrameDecoder decoder;
    EXPECT_EQ(decoder.capacity(), kInitialBufferSize);
    feed(decoder, hex("05 f5 e1 00 'payload'"));
    EXPECT_EQ(decoder.next_frame().value(), std::nullopt);
    // A header alone buys one step, far from the 100,000,000 announced.
    EXPECT_EQ(decoder.capacity(), kInitialBufferSize + kPayloadStep);

    feed(decoder, Bytes(kPayloadStep - 7, 0x55));
    EXPECT_EQ(decoder.capacity(), kInitialBufferSize + kPayloadStep);
    feed(decoder, hex("55"));  // full once: doubled
    EXPECT_EQ(decoder.capacity(), kInitialBufferSize + 2 * kPayloadStep);
    EXPECT_EQ(decoder.buffered(), kFrameHeaderLength + kPayloadStep + 1);
    EXPECT_EQ(decoder.finish().error(), IoError(IoErrorKind::Other, "bytes remaining on stream"));

    // A payload is never given more room than it needs, and goes whole to the caller; the read buffer
    // stays as it was for the frames that follow.
    FrameDecoder sized;
    const Bytes payload(20'000, 0x42);
    feed(sized, frame_of(payload));
    EXPECT_EQ(sized.capacity(), kInitialBufferSize + 20'000);
    EXPECT_EQ(sized.next_frame().value(), payload);
    EXPECT_EQ(sized.capacity(), kInitialBufferSize);
}

TEST(FrameDecoder, LargeAndSmallFramesInAnyChunking) {
    // Large payloads are read into buffers of their own, and a read that ends one also takes the
    // header after it: none of the frames around them may lose or gain a byte.
    Bytes large(3 * kPayloadStep + 1);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes medium(kInitialBufferSize, 0x17);
    const std::vector<Bytes> payloads{large, hex("'small'"), medium, Bytes{}, large, hex("'last'")};
    Bytes wire;
    for (const auto& p : payloads)
        wire = concat({wire, frame_of(p)});

    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4099}, std::size_t{3}}) {
        FrameDecoder decoder;
        std::vector<Bytes> got;
        for (std::size_t at = 0; at < wire.size(); at += chunk) {
            const auto end = wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), at + chunk));
            feed(decoder, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(at), end));
            for (;;) {
                auto frame = decoder.next_frame();
                ASSERT_TRUE(frame) << frame.error().message() << " in chunks of " << chunk;
                if (!frame->has_value()) break;
                got.push_back(std::move(**frame));
            }
        }
        EXPECT_EQ(got, payloads) << "in chunks of " << chunk;
        EXPECT_EQ(decoder.finish().value(), std::nullopt);
    }
}

TEST(FrameDecoder, APayloadHandedBackCarriesTheNextOne) {
    FrameDecoder decoder;
    const Bytes first(50'000, 0x01);
    feed(decoder, frame_of(first));
    Bytes done = decoder.next_frame().value().value();
    const auto* memory = done.data();
    decoder.recycle(std::move(done));

    // A smaller large payload and then a small one come in the same memory, and nothing more is held.
    const Bytes second(30'000, 0x02);
    feed(decoder, frame_of(second));
    EXPECT_EQ(decoder.capacity(), kInitialBufferSize + 50'000);
    auto frame = decoder.next_frame().value().value();
    EXPECT_EQ(frame, second);
    EXPECT_EQ(frame.data(), memory);
    decoder.recycle(std::move(frame));
    feed(decoder, frame_of(hex("'tiny'")));
    frame = decoder.next_frame().value().value();
    EXPECT_EQ(frame, hex("'tiny'"));
    EXPECT_EQ(frame.data(), memory);

    // What is too large to keep is let go.
    Bytes huge;
    huge.reserve(kMaxSpareCapacity + 1);
    decoder.recycle(std::move(huge));
    EXPECT_EQ(decoder.capacity(), kInitialBufferSize);
}

// Runs one coroutine on `io` to its end and returns what it returned.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

struct SocketPair {
    asio::io_context io;
    LocalSocket ours{io};
    LocalSocket peer{io};
    SocketPair() { asio::local::connect_pair(ours, peer); }
};

TEST(FramedStream, ReadsWhatThePeerWritesInAnyChunking) {
    SocketPair pair;
    Bytes wire = frame_of(hex("'first'"));
    const Bytes big(1 << 20, 0xa5);
    const auto big_frame = frame_of(big);
    wire.insert(wire.end(), big_frame.begin(), big_frame.end());
    const auto empty_frame = frame_of({});
    wire.insert(wire.end(), empty_frame.begin(), empty_frame.end());
    // The first bytes go one at a time so that the header arrives in pieces, the rest in one go;
    // the writer runs beside the reader since the socket holds less than the big frame.
    auto writer = asio::co_spawn(
        pair.io,
        [&]() -> asio::awaitable<void> {
            for (std::size_t i = 0; i < 3; ++i)
                co_await asio::async_write(pair.peer, asio::buffer(&wire[i], 1), asio::use_awaitable);
            co_await asio::async_write(pair.peer, asio::buffer(wire.data() + 3, wire.size() - 3), asio::use_awaitable);
            pair.peer.close();
        },
        asio::use_future);

    auto stream = framed_new(std::move(pair.ours));
    auto frames = run(pair.io, [&]() -> asio::awaitable<std::vector<FrameResult>> {
        std::vector<FrameResult> results;
        for (int i = 0; i < 5; ++i)
            results.push_back(co_await stream.read_frame());
        co_return results;
    }());
    writer.get();
    EXPECT_EQ(frames[0].value(), hex("'first'"));
    EXPECT_EQ(frames[1].value(), big);
    EXPECT_EQ(frames[2].value(), Bytes{});
    EXPECT_EQ(frames[3].value(), std::nullopt);  // end of stream at a boundary
    EXPECT_EQ(frames[4].value(), std::nullopt);
}

TEST(FramedStream, PeerClosingMidFrameOrAnnouncingTooMuch) {
    const struct {
        std::string_view wire;
        IoError error;
    } cases[] = {
        {"00 00", IoError(IoErrorKind::Other, "bytes remaining on stream")},
        {"00 00 00 05 'abc'", IoError(IoErrorKind::Other, "bytes remaining on stream")},
        {"05 f5 e1 01", IoError(IoErrorKind::InvalidData, "frame size too big")},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        asio::write(pair.peer, asio::buffer(hex(c.wire)));
        pair.peer.close();
        auto stream = framed_new(std::move(pair.ours));
        auto result = run(pair.io, stream.read_frame());
        ASSERT_FALSE(result) << c.wire;
        EXPECT_EQ(result.error(), c.error) << c.wire;
    }
}

TEST(FramedStream, WritesOneFlushedFramePerPayload) {
    SocketPair pair;
    auto stream = framed_new(std::move(pair.ours));
    const auto payload = hex("81 ad 'DeleteSession' 91 05");
    EXPECT_TRUE(run(pair.io, stream.write_frame(payload)));
    EXPECT_TRUE(run(pair.io, stream.write_frame(Bytes{})));

    // Too large a payload is refused before anything is written.
    const Bytes too_big(kMaxFrameLength + 1);
    auto refused = run(pair.io, stream.write_frame(too_big));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), IoError(IoErrorKind::InvalidInput, "frame size too big"));
    stream.socket().close();

    Bytes received(64);
    boost::system::error_code ec;
    const std::size_t n = asio::read(pair.peer, asio::buffer(received), ec);
    received.resize(n);
    EXPECT_EQ(received, hex("00 00 00 11 81 ad 'DeleteSession' 91 05 00 00 00 00"));
}

TEST(FramedStream, WritingToAClosedPeerIsAnIoError) {
    SocketPair pair;
    pair.peer.close();
    auto stream = framed_new(std::move(pair.ours));
    auto result = run(pair.io, stream.write_frame(hex("a5 'Login'")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::Os);
    EXPECT_EQ(result.error().code().value(), EPIPE);
}

TEST(FramedStream, HalvesServeAReaderAndAWriterAtOnce) {
    SocketPair pair;
    auto [reader, writer] = framed_new(std::move(pair.ours)).split();
    auto [peer_reader, peer_writer] = framed_new(std::move(pair.peer)).split();
    const std::vector<Bytes> outgoing{hex("'one'"), Bytes(50'000, 0x01), hex("'three'")};

    std::vector<Bytes> ours_got, peer_got;
    auto read_all = [](FrameReader& r, std::vector<Bytes>& got) -> asio::awaitable<void> {
        for (;;) {
            auto frame = co_await r.read_frame();
            if (!frame || !frame->has_value()) co_return;
            got.push_back(std::move(**frame));
        }
    };
    auto write_all = [&](FrameWriter& w) -> asio::awaitable<void> {
        for (const auto& payload : outgoing)
            EXPECT_TRUE(co_await w.write_frame(payload));
        w.socket().shutdown(LocalSocket::shutdown_send);
    };
    auto a = asio::co_spawn(pair.io, read_all(reader, ours_got), asio::use_future);
    auto b = asio::co_spawn(pair.io, read_all(peer_reader, peer_got), asio::use_future);
    auto c = asio::co_spawn(pair.io, write_all(writer), asio::use_future);
    auto d = asio::co_spawn(pair.io, write_all(peer_writer), asio::use_future);
    pair.io.run();
    a.get(), b.get(), c.get(), d.get();
    EXPECT_EQ(ours_got, outgoing);
    EXPECT_EQ(peer_got, outgoing);
}

}  // namespace
}  // namespace zepipc
