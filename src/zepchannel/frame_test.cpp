/*
 * Checks the frame codec, the stream splitter and the queue writer against bytes built by hand.
 * Small helpers assemble protobuf fields and length prefixes without calling the encoder, so a
 * mistake made alike in encoding and decoding would still show. The reader tests feed such bytes
 * to a FrameReader and compare the payloads it yields; the writer tests push envelopes through a
 * queue and look at what comes out at its other end. The last test pins the texts and causes of
 * the channel errors.
 */
#include "zepchannel/frame.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "zepchannel/error.h"
#include "zepchannel/queues.h"
#include "runtime/testing/support.h"

namespace zepchannel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A length-delimited field: key, length (one byte, the tests keep them short), content.
Bytes field(std::uint8_t key, const Bytes& content) {
    // The one-byte length is a varint, so content must stay within 127 bytes: from 128 up the
    // byte's top bit would announce a further length byte. A hello with its 36-character uuid
    // takes 2 + 36 + 2 = 40.
    Bytes out{key, static_cast<std::uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes prefixed(const Bytes& payload) {
    const auto n = payload.size();
    // The big-endian prefix is written out here rather than taken from encode_frame, which is
    // itself under test: 22 payload bytes give 00 00 00 16.
    Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
              static_cast<std::uint8_t>(n)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Field 1 as the varint 1, then field 2 as an 18-byte text: 2 + 2 + 18 = 22 bytes, the size the
// tests below count on.
const Bytes kHead = concat({{0x08, 0x01}, field(0x12, bytes_of("VORTA Vizid Client"))});
const std::string kServerUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Frames, AnUnknownEnvelopeIsItsTwoHeadFieldsOnly) {
    // Even a default-built envelope puts its head on the wire, so its frame is 26 bytes and not a
    // bare zero prefix.
    auto frame = encode_frame(domain::Envelope{});
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, prefixed(kHead));
    EXPECT_EQ(frame->size(), 4u + 22u);
    EXPECT_EQ(frame->capacity(), frame->size());  // one buffer of exactly the frame's size
}

TEST(Frames, EnvelopesDecodeByTheProtocolBuffersRules) {
    const Bytes hello = concat({field(0x0a, bytes_of(kServerUuid)), {0x10, 0x01}});
    // Only the text is wrong here, not the shape of the message, so the decode succeeds and the
    // conversion yields the nil uuid.
    const Bytes bad_uuid_hello = concat({field(0x0a, bytes_of("not-a-uuid")), {0x10, 0x01}});
    const Bytes heartbeat = field(0x0a, bytes_of(kServerUuid));
    struct Case {
        const char* what;
        Bytes payload;
        std::size_t content_index;  // in domain::ContentType: 0 Unknown, 3 HeartBeat, 5 ServerHello
    };
    // A key is the field number times 8 plus the wire type: 0x42 is field 8 with a length, 0x48 is
    // field 9 as a varint. The kinds of content exclude one another and the last one on the wire
    // wins, so in the last case a hello (index 5) followed by field 3 ends as index 0.
    const Case cases[] = {
        {"an empty payload", {}, 0},
        {"the head alone", kHead, 0},
        {"the bytes member", concat({kHead, field(0x1a, {0xab, 0xcd})}), 0},
        {"a server hello", concat({kHead, field(0x42, hello)}), 5},
        {"an unknown field 9 is skipped", concat({kHead, {0x48, 0x05}, field(0x42, hello)}), 5},
        {"a later member of another kind wins", concat({kHead, field(0x32, heartbeat), field(0x42, hello)}), 5},
        {"bytes after a member replace it", concat({kHead, field(0x42, hello), field(0x1a, {0x01})}), 0},
    };
    for (const auto& c : cases) {
        auto envelope = decode_envelope(c.payload);
        ASSERT_TRUE(envelope) << c.what;
        EXPECT_EQ(envelope->content_type.index(), c.content_index) << c.what;
    }

    auto empty = decode_envelope({});
    EXPECT_EQ(empty->protocol_version, 0);
    EXPECT_EQ(empty->application_name, "");

    auto accepted = decode_envelope(concat({kHead, field(0x42, hello)}));
    const auto& server_hello = std::get<domain::ServerHello>(accepted->content_type);
    EXPECT_TRUE(server_hello.connection_accepted);
    EXPECT_EQ(server_hello.uuid.to_string(), kServerUuid);

    auto nil = decode_envelope(concat({kHead, field(0x42, bad_uuid_hello)}));
    EXPECT_EQ(std::get<domain::ServerHello>(nil->content_type).uuid, commons::Uuid::nil());
}

TEST(Frames, MalformedPayloadsAreDecodeErrors) {
    const Bytes cases[] = {
        {0x00},                           // tag 0
        {0x0f, 0x01},                     // wire type 7
        {0x12, 0x05, 'a'},                // a length beyond the buffer
        concat({field(0x12, {0xff, 0xfe})}),  // a string that is not UTF-8
    };
    for (const auto& payload : cases)
        EXPECT_FALSE(decode_envelope(payload));
}

TEST(FrameReader, SplitsAStreamFedInAnyPiecesIntoItsFrames) {
    const Bytes stream = concat({prefixed(kHead), prefixed({}), prefixed(concat({kHead, {0x48, 0x01}}))});
    // Frames of 26, 4 and 28 bytes make 58. In pieces of 3, the ninth holds the first frame's last
    // two bytes and the first byte of the next prefix; in one piece, all three frames come out of
    // a single feed.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        FrameReader reader;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const auto n = std::min(piece, stream.size() - at);
            reader.feed(std::span(stream).subspan(at, n));
            while (true) {
                auto next = reader.next();
                ASSERT_TRUE(next);
                if (!*next) break;
                // Copied, because the span is valid only until the next call of next or feed.
                frames.emplace_back((*next)->begin(), (*next)->end());
            }
        }
        EXPECT_EQ(frames, (std::vector<Bytes>{kHead, {}, concat({kHead, {0x48, 0x01}})})) << piece;
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameReader, TakesTenMillionBytesAndRefusesOneMoreAtItsPrefix) {
    FrameReader reader;
    reader.feed(Bytes{0x00, 0x98, 0x96, 0x80});  // 10,000,000
    // A prefix exactly at the limit is accepted: the result is a success holding no payload, which
    // means wait, as opposed to the error below.
    auto waiting = reader.next();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(*waiting);
    // The reader splits the stream without decoding it, so zeros pass as a payload although they
    // are no valid envelope.
    const Bytes payload(kMaxFrameLength, 0x00);
    reader.feed(payload);
    auto whole = reader.next();
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->size(), kMaxFrameLength);

    FrameReader refusing;
    refusing.feed(Bytes{0x00, 0x98, 0x96, 0x81});  // 10,000,001: refused before its payload comes
    auto next = refusing.next();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), FrameError::TooLong);
}

TEST(FrameReader, PrepareMakesRoomForTheWholeAnnouncedFrame) {
    FrameReader reader;
    reader.feed(Bytes{0x00, 0x01, 0x00, 0x00});  // 65,536 bytes announced
    // The 16 bytes asked for are far fewer than the frame needs, so a buffer sized by min_free
    // alone would fail here.
    auto space = reader.prepare(16);
    EXPECT_GE(space.size(), 65'536u);
}

TEST(ChannelWriter, RefusesAnEnvelopeTooLongForAFrameBeforeQueuingIt) {
    auto queues = make_queues(4);
    domain::Envelope huge;
    // The text alone fills the limit; the 33 bytes of head, keys and lengths around it make the
    // payload 10,000,033 bytes.
    huge.content_type = domain::MessageParseError{std::string(kMaxFrameLength, 'x')};
    auto refused = queues.writer.try_send(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Channel send error");
    EXPECT_FALSE(queues.outgoing.try_receive());

    // The same envelope fits once its encoding is within the limit.
    // The head's 22 bytes, member 100's two-byte key and four-byte length, the text's key and length.
    const std::size_t overhead = 22 + 2 + 4 + 1 + 4;
    // 9,999,967 bytes of text and the 33 around them make a payload of exactly 10,000,000, the
    // longest allowed.
    std::get<domain::MessageParseError>(huge.content_type).explaining_message.resize(kMaxFrameLength - overhead);
    auto frame = encode_frame(huge);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), kPrefixLength + kMaxFrameLength);
    EXPECT_TRUE(queues.writer.try_send(huge));
    EXPECT_TRUE(queues.outgoing.try_receive());
}

// A tracked frame's sender hears once the frame is marked written, and hears the loss when the queue ends
// with the frame still in it (the connection closed before writing it).
TEST(ChannelWriter, ATrackedFrameIsAnsweredWhenWrittenAndLostWithTheQueue) {
    boost::asio::io_context io;
    auto queues = make_queues(4);
    domain::Envelope envelope;
    envelope.content_type = domain::MessageParseError{"x"};
    // Two answers come one after the other: this one says that the queue took the frame, the
    // receive below that it was written.
    auto tracked = runtime::testing::run_until_done(io, queues.writer.send_tracked(envelope));
    ASSERT_TRUE(tracked);
    auto frame = queues.outgoing.try_receive();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes, encode_frame(envelope).value());
    frame->mark_written();
    EXPECT_TRUE(runtime::testing::run_until_done(io, std::move(*tracked).receive()));

    auto lost = runtime::testing::run_until_done(io, queues.writer.send_tracked(envelope));
    ASSERT_TRUE(lost);
    queues.outgoing.close();  // the frame goes with the queue, unwritten
    EXPECT_EQ(runtime::testing::run_until_done(io, std::move(*lost).receive()).error(), runtime::MailboxError::Closed);
    // Once the queue is closed the send itself fails, so there is no second answer to wait for.
    EXPECT_FALSE(runtime::testing::run_until_done(io, queues.writer.send_tracked(envelope))) << "the queue has ended";
}

TEST(ChannelErrors, DisplayTheirTexts) {
    EXPECT_EQ(ChannelError::connect_timeout().display(), "deadline has elapsed");
    EXPECT_EQ(ChannelError::send_error().display(), "Channel send error");
    EXPECT_EQ(ChannelError::receive_error().display(), "Channel receive error");
    EXPECT_EQ(ChannelError::protocol_error().display(), "Protocol error");
    EXPECT_EQ(ChannelError::offline().display(), "Channel is offline");
    // An I/O error keeps its error code as the source, and shows the system's message unless it is
    // given a text of its own.
    const auto refused = std::make_error_code(std::errc::connection_refused);
    EXPECT_EQ(ChannelError::io(refused).display(), refused.message());
    EXPECT_EQ(ChannelError::io(refused).source(), refused);
    EXPECT_EQ(ChannelError::io(refused, "Address resolution error").display(), "Address resolution error");
    EXPECT_EQ(ChannelError::tls(TlsSetupError::identity("System identity is not supported yet on Unix platforms"))
                  .display(),
              "System identity is not supported yet on Unix platforms");
    // A TLS setup error made from a text alone has no source; one made from an I/O error hands on
    // that error's code.
    EXPECT_EQ(ChannelError::tls(TlsSetupError::identity("x")).source(), std::nullopt);
    EXPECT_EQ(ChannelError::tls(TlsSetupError::io(refused)).source(), refused);
    EXPECT_EQ(ChannelError::tls(TlsSetupError::security(0)).display(), "error code 0");
    EXPECT_EQ(ChannelError::connect_timeout().source(), std::nullopt);
}

}  // namespace
}  // namespace zepchannel
