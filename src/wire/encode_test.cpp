// Encoding rules, each shown on records of the test schema and the exact bytes they must give.
#include <functional>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "rules.wire.h"
#include "test_support.h"
#include "wire/codec.h"
#include "wire/writer.h"

namespace {

using namespace testschema;
using wire::test::hex;

// Keeps the bytes as hex text beside the length computed on its own, so that each can be checked
// against the expected bytes.
struct Encoded {
    std::string bytes;
    std::size_t length;
};

template <class R>
Encoded encoded(const R& record) {
    return {hex(wire::encode_to_vector(record)), wire::encoded_len(record)};
}

// The record is built and encoded when make is called inside the test; static initialisation just
// stores the lambdas.
struct Case {
    const char* rule;
    std::function<Encoded()> make;
    const char* expected;
};

// Shortens the nested cases; both coordinates are required fields of Point, so a zero is still
// written.
Point point(int x, int y) {
    Point p;
    p.x = x;
    p.y = y;
    return p;
}

// In the expected bytes a field's key is its tag times 8 plus the wire type, 0 for a varint and 2
// for a length-delimited value. So 08 is tag 1 as a varint, and 22 (34 = 4 * 8 + 2) is tag 4 with
// a length.
const Case kCases[] = {
    {"required fields are written at their defaults", [] { return encoded(Scalars{}); },
     "08 00 10 00 18 00 22 00 2a 00"},
    {"a negative int32 is sign-extended to ten bytes",
     [] {
         Scalars s;
         // Widened to 64 bits, -1 is all ones. Nine groups of seven bits give nine ff bytes, and
         // the one bit left over gives the final 01.
         s.r_int32 = -1;
         return encoded(s);
     },
     "08 ff ff ff ff ff ff ff ff ff 01 10 00 18 00 22 00 2a 00"},
    {"an int64 is written as its two's complement",
     [] {
         Scalars s;
         // The lowest seven bits of -2 are 7e, which becomes fe with the continuation bit; the
         // other groups are all ones, as for -1.
         s.r_int64 = -2;
         return encoded(s);
     },
     "08 00 10 fe ff ff ff ff ff ff ff ff 01 18 00 22 00 2a 00"},
    {"bool is one byte; strings and bytes carry their byte length",
     [] {
         Scalars s;
         s.r_bool = true;
         // Two characters but three bytes in UTF-8, so the length written is 03.
         s.r_string = "h\xc3\xa9";
         s.r_bytes = {0x00, 0xff};
         return encoded(s);
     },
     "08 00 10 00 18 01 22 03 68 c3 a9 2a 02 00 ff"},
    {"an optional field is written only when present, whatever its value",
     [] {
         Scalars s;
         // Each value here equals its type's default, yet 30, 40 and 4a (tags 6, 8 and 9) appear
         // because the optionals are engaged.
         s.o_int32 = 0;
         s.o_bool = false;
         s.o_string = "";
         return encoded(s);
     },
     "08 00 10 00 18 00 22 00 2a 00 30 00 40 00 4a 00"},
    {"repeated scalars are unpacked: one key per element, in list order",
     [] {
         Scalars s;
         // Key 58 (tag 11, varint) comes before each of the three elements. A packed list would be
         // 5a 03 03 01 02 instead.
         s.l_int32 = {3, 1, 2};
         s.l_int64 = {-1};
         s.l_bool = {true, false};
         s.l_string = {"a", ""};
         s.l_bytes = {{0x07}};
         return encoded(s);
     },
     "08 00 10 00 18 00 22 00 2a 00 58 03 58 01 58 02 60 ff ff ff ff ff ff ff ff ff 01 68 01 68 00 72 01 61 72 00 "
     "7a 01 07"},
    {"a required message is always written, as its own encoding", [] { return encoded(Nested{}); },
     "0a 04 08 00 10 00"},
    {"an optional message is written when present, also when default; an empty message is key and length 0",
     [] {
         Nested n;
         // Presence alone decides: the default Point still takes four bytes for its required x and
         // y, while Empty has no fields and ends at its length, 22 00.
         n.optional_point = Point{};
         n.empty = Empty{};
         return encoded(n);
     },
     "0a 04 08 00 10 00 12 04 08 00 10 00 22 00"},
    {"repeated messages are one field each, in list order",
     [] {
         Nested n;
         n.points = {point(1, 2), point(3, 4)};
         return encoded(n);
     },
     "0a 04 08 00 10 00 1a 04 08 01 10 02 1a 04 08 03 10 04"},
    {"a nested length covers the nested message's whole encoding",
     [] {
         Nested n;
         n.scalars.emplace();
         // The length 0d is 13: six bytes for the three zero scalars, five for the string with its
         // key and length, and two for the empty bytes field.
         n.scalars->r_string = "abc";
         return encoded(n);
     },
     "0a 04 08 00 10 00 2a 0d 08 00 10 00 18 00 22 03 61 62 63 2a 00"},
    {"a required bool of false is still written",
     [] {
         RServerHello h;
         h.uuid = "u";
         return encoded(h);
     },
     "0a 01 75 10 00"},
    {"an unset union writes nothing; a message with nothing to write has length 0", [] { return encoded(Choice{}); },
     ""},
    {"a message of optional fields only, all absent, writes nothing", [] { return encoded(Chain{}); }, ""},
    {"the union's chosen member is written at its tag, before a higher field",
     [] {
         Choice c;
         c.value.set_number(5);
         // The note's key takes three bytes: 82 f1 04 is 2 + 113 * 128 + 4 * 16384 = 80002, which
         // is tag 10000 with wire type 2.
         c.note = "x";
         return encoded(c);
     },
     "20 05 82 f1 04 01 78"},
    {"an empty union member is written as its key and the length 0",
     [] {
         Choice c;
         // Key c2 3e is 66 + 62 * 128 = 8002, tag 1000 with wire type 2. Without it a reader could
         // not tell this choice from an unset union.
         c.value.set_none();
         return encoded(c);
     },
     "c2 3e 00"},
    {"a union member holding its default value is written",
     [] {
         Choice c;
         // Choosing a member is what makes it present, so the default Point is written with both
         // of its zeros.
         c.value.set_at();
         return encoded(c);
     },
     "12 04 08 00 10 00"},
    {"a raw union member at tag 1",
     [] {
         Choice c;
         c.value.set_java_compat({0xca, 0xfe});
         return encoded(c);
     },
     "0a 02 ca fe"},
    {"a union member of type int64",
     [] {
         Choice c;
         c.value.set_big(-1);
         return encoded(c);
     },
     "28 ff ff ff ff ff ff ff ff ff 01"},
    {"a union whose tags surround another field keeps ascending tags (higher member)",
     [] {
         Interleaved i;
         i.first = 1;
         // The high member has tag 5 and middle has tag 3, so the union cannot be written at one
         // fixed place among the fields. The order of these assignments has no effect on the
         // bytes.
         i.pick.set_high(9);
         i.middle = 3;
         return encoded(i);
     },
     "08 01 18 03 28 09"},
    {"a union whose tags surround another field keeps ascending tags (lower member)",
     [] {
         Interleaved i;
         i.first = 1;
         // The low member has tag 2 and so goes before middle, at tag 3.
         i.pick.set_low(9);
         i.middle = 3;
         return encoded(i);
     },
     "08 01 10 09 18 03"},
    {"a map entry with a default key and a default message value is the key and length 0",
     [] {
         Maps m;
         // Both halves equal their defaults and are left out, but the entry itself must stay, or
         // the map would lose an element.
         m.points[0] = Point{};
         return encoded(m);
     },
     "1a 00"},
    {"a map entry leaves out a default value",
     [] {
         Maps m;
         // The body is just the key field, 0a 01 61, hence the length 03.
         m.counts["a"] = 0;
         return encoded(m);
     },
     "12 03 0a 01 61"},
    {"a map entry leaves out a default key",
     [] {
         Maps m;
         m.counts[""] = 7;
         return encoded(m);
     },
     "12 02 10 07"},
    {"a message value that differs from the default is written whole",
     [] {
         Maps m;
         // Defaults are left out at the level of the entry, not inside its value: y is 0 but
         // required, so 10 00 is written. The body is 2 bytes of key and 6 of value, 8 in all.
         m.points[2] = point(1, 0);
         return encoded(m);
     },
     "1a 08 08 02 12 04 08 01 10 00"},
    {"string and bytes maps; several entries",
     [] {
         Maps m;
         // Entries come out in ascending key order. write_map walks the map from its end and
         // measures each body from a position that moves towards the front, so the last entry is
         // written first.
         m.labels["k"] = "v";
         m.labels["l"] = "";
         m.blobs[0] = {};
         return encoded(m);
     },
     "0a 06 0a 01 6b 12 01 76 0a 03 0a 01 6c 22 00"},
    {"a self-nesting optional field",
     [] {
         Tree t;
         t.id = 1;
         // The parent is a whole Tree of its own, here 08 02, behind key 12 and the length 02.
         t.parent.emplace().id = 2;
         return encoded(t);
     },
     "08 01 12 02 08 02"},
    {"self-nesting lists",
     [] {
         Tree inner;
         inner.id = 3;
         Tree middle;
         middle.id = 2;
         // The braced lists copy their elements, so the trees are filled from the innermost
         // outwards; a later change to inner would not reach middle.
         middle.children = {inner};
         Tree t;
         t.id = 1;
         t.children = {middle};
         return encoded(t);
     },
     "08 01 1a 06 08 02 1a 02 08 03"},
    {"a union payload that contains the union's own message",
     [] {
         Envelope e;
         // From the inside out: the text is 12 01 74, three bytes; the inner envelope adds 0a 03,
         // making five; the outer choice adds 0a 05.
         e.body.set_wrapped().inner.emplace().body.set_text("t");
         return encoded(e);
     },
     "0a 05 0a 03 12 01 74"},
};

TEST(Encode, Rules) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rule);
        const Encoded e = c.make();
        EXPECT_EQ(e.bytes, c.expected);
        // The length is compared with the expected bytes rather than the produced ones, so a fault
        // shared by the writer and the length still shows.
        EXPECT_EQ(e.length, wire::test::bytes(c.expected).size());
    }
}

TEST(Encode, AppendsToTheFreeCapacity) {
    RServerHello h;
    h.uuid = "u";
    std::vector<std::uint8_t> out = {0xaa};
    // Room for the byte already there and the whole encoding. The storage pointer is taken after
    // this, since reserve may move the buffer.
    out.reserve(1 + wire::encoded_len(h));
    const auto* storage = out.data();
    ASSERT_TRUE(wire::encode(h, out));
    EXPECT_EQ(hex(out), "aa 0a 01 75 10 00");
    EXPECT_EQ(out.data(), storage);  // the buffer did not grow
}

// A hand-written encoding's length is taken as the caller gives it: the record's own writes the same bytes;
// another is the codec's fault, caught by the writer, with nothing appended.
TEST(Encode, AppendsWrittenBytesOfTheLengthTheCallerGives) {
    RServerHello h;
    h.uuid = "u";
    const std::size_t length = wire::encoded_len(h);
    const auto& info = wire::message_info<RServerHello>();
    // Passes the length straight to encode_written, without encoded_len, so that wrong lengths can
    // be tried with a sound writer.
    const auto encode = [&](std::size_t given, std::vector<std::uint8_t>& out) {
        return wire::encode_written(info.name, info.write, &h, given, out);
    };
    std::vector<std::uint8_t> out = {0xaa};
    // The two spare bytes let length + 1 pass the capacity check and reach the writer: 1 + 6 bytes
    // fit into the 8 reserved.
    out.reserve(1 + length + 2);
    ASSERT_TRUE(encode(length, out));
    EXPECT_EQ(hex(out), "aa 0a 01 75 10 00");
    for (const std::size_t wrong : {length - 1, length + 1, std::size_t{0}}) {
        SCOPED_TRACE(wrong);
        const commons::testing::LogCapture log;
        std::vector<std::uint8_t> again = {0xaa};
        again.reserve(1 + length + 2);
        auto appended = encode(wrong, again);
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().kind, wire::EncodeError::Kind::LengthMismatch);
        EXPECT_EQ(hex(again), "aa");
    }
    std::vector<std::uint8_t> small = {0xaa};
    small.shrink_to_fit();
    EXPECT_FALSE(encode(length, small));  // the capacity is checked first
    EXPECT_EQ(hex(small), "aa");
}

TEST(Encode, TooLittleCapacityFailsBeforeWriting) {
    RServerHello h;
    h.uuid = "u";  // 5 bytes
    std::vector<std::uint8_t> out = {0xaa};
    out.reserve(3);
    // reserve may give more than it is asked for, so the free room is measured, and the assertion
    // below makes sure that it is too small for 5 bytes.
    const std::size_t free = out.capacity() - out.size();
    ASSERT_LT(free, 5u);
    auto result = wire::encode(h, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().required, 5u);
    EXPECT_EQ(result.error().remaining, free);
    EXPECT_EQ(result.error().to_string(),
              "failed to encode Protobuf message; insufficient buffer capacity (required: 5, remaining: " +
                  std::to_string(free) + ")");
    EXPECT_EQ(hex(out), "aa");
}

// A record type whose writer disagrees with its encoded length, as a fault of generated code would.
struct Faulty {
    // What faulty_len reports, independent of the number of bytes written.
    std::size_t length;
    std::size_t writes;  // one-byte varints
};

std::size_t faulty_len(const void* record) {
    return static_cast<const Faulty*>(record)->length;
}

void faulty_write(const void* record, wire::Writer& w) {
    // The values count up from 0 and stay below 128 in these rows, so each varint is one byte and
    // writes equals the bytes produced.
    for (std::size_t i = 0; i < static_cast<const Faulty*>(record)->writes; ++i)
        w.varint(i);
}

// The metadata of a test record with the faulty length and writer in place of its own.
wire::MessageInfo faulty_info() {
    // Starts from a copy of Point's metadata. The entries not replaced still treat the record as a
    // Point, so this is for encoding a Faulty and nothing else.
    wire::MessageInfo info = wire::message_info<Point>();
    info.name = "Faulty";
    info.len = &faulty_len;
    info.write = &faulty_write;
    return info;
}

TEST(Encode, AWriterThatDisagreesWithItsLengthIsAnErrorNotAStop) {
    struct Row {
        Faulty record;
        const char* error;
    };
    const std::string prefix = "failed to encode Protobuf message; encoded length and written bytes disagree ";
    const Row rows[] = {
        {{5, 3}, "(length: 5, written: 3)"},  // short
        {{3, 5}, "(length: 3, written: 5)"},  // past the end
        {{0, 2}, "(length: 0, written: 2)"},
    };
    const wire::MessageInfo info = faulty_info();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        const commons::testing::LogCapture log;
        std::vector<std::uint8_t> out = {0xaa};
        // More than any row's length, so the capacity check passes and the mismatch is the error
        // reported.
        out.reserve(16);
        auto appended = wire::encode(info, &row.record, out);
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().kind, wire::EncodeError::Kind::LengthMismatch);
        EXPECT_EQ(appended.error().to_string(), prefix + row.error);
        EXPECT_EQ(hex(out), "aa");  // nothing of it stays

        // The form that returns its own buffer must give an equal error, counts included;
        // encode_to_vector has no way to return one and gives an empty vector.
        auto whole = wire::encode(info, &row.record);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), appended.error());
        EXPECT_TRUE(wire::encode_to_vector(info, &row.record).empty());

        const auto lines = log.lines_of("wire");
        // One line for each of the three encodes above.
        ASSERT_EQ(lines.size(), 3u);
        // rfind from position 0 matches at the start of the line or not at all, which makes it a
        // prefix test.
        EXPECT_EQ(lines[0].rfind("error|Encoded length and written bytes of Faulty disagree (length: ", 0), 0u)
            << lines[0];
    }
}

}  // namespace
