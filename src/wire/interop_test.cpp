// protoc as an independent peer: well-formed messages that protoc encodes from text must decode
// here and encode back to exactly protoc's bytes.
#include <gtest/gtest.h>

#include "rules.wire.h"
#include "test_support.h"
#include "wire/codec.h"

namespace {

using namespace testschema;
using wire::test::hex;
using wire::test::run;

// protoc --encode of a text-format message of the test schema.
std::vector<std::uint8_t> protoc_encode(const std::string& type, const std::string& text) {
    // protoc wants the full type name, hence the package wiretest in front; the text is handed
    // over as the input of the process.
    const auto r = run({WIRE_PROTOC, "--encode=wiretest." + type, "-I", WIRE_SOURCE_DIR "/testdata", "-I",
                        VORTA_SRC_DIR, "rules.proto"},
                       text);
    // An ASSERT would return without a value, which does not compile in a function that returns
    // bytes. The caller stops on an empty result instead.
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

// Takes the text through protoc, then decode, then encode. R selects the record type here and, by
// the name in its metadata, the message type protoc encodes, so the two cannot drift apart.
template <class R>
void expect_same_bytes(const std::string& text) {
    SCOPED_TRACE(text);
    const auto theirs = protoc_encode(wire::message_info<R>().name, text);
    // Also ends the check when protoc failed, as there is then nothing to compare.
    ASSERT_FALSE(theirs.empty());
    auto ours = wire::decode<R>(theirs);
    ASSERT_TRUE(ours) << ours.error().to_string();
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(hex(wire::encode_to_vector(*ours)), hex(theirs));
}

// Many values here equal a type's default, such as false, 0 and the empty string. In proto2 a
// field set to its default is still written, so losing its presence in decoding would shorten our
// bytes.
TEST(Interop, ProtocEncodingsRoundTrip) {
    expect_same_bytes<RServerHello>(R"(
        uuid: "u" connection_accepted: false
        server_info { version_sw: "3.36.0-release" version_lft: 2 log_level_rep: "500_DEBUG" build_timestamp: -5 })");
    // The records go through the choice union with a different member each time, among them Big
    // with 5000000000, which does not fit 32 bits. r_string holds a two-byte UTF-8 character,
    // while r_bytes holds a zero byte and 0xFF, which would not be valid as text.
    expect_same_bytes<Batch>(R"(
        records {
          id: 1 name: "first" owner: "ann" state: 5 tags: "a" tags: "b"
          details {
            required_point { x: 1 y: -2 }
            optional_point { x: 0 y: 0 }
            points { x: 3 y: 4 } points { x: 5 y: 6 }
            empty {}
            scalars {
              r_int32: -1 r_int64: -9000000000 r_bool: true r_string: "h\303\251llo" r_bytes: "\000\377"
              o_int32: 0 o_int64: 7 o_bool: false o_string: "" o_bytes: "x"
              l_int32: 1 l_int32: -2 l_int64: 3 l_bool: true l_bool: false l_string: "s" l_string: "" l_bytes: ""
            }
          }
          points { x: 7 y: 8 }
          choice { At { x: 1 y: 1 } note: "n" }
          payload: "\001\002" stamps: 1700000000000 stamps: -1
        }
        records { id: 2 name: "" state: 0 choice { None {} } payload: "" }
        records { id: 3 name: "x" state: 1 choice { Text: "t" } payload: "" }
        records { id: 4 name: "x" state: 1 choice { Number: -5 } payload: "" }
        records { id: 5 name: "x" state: 1 choice { Big: 5000000000 } payload: "" }
        records { id: 6 name: "x" state: 1 choice { Flag: false } payload: "" }
        records { id: 7 name: "x" state: 1 choice { JavaCompat: "raw" } payload: "" }
        records { id: 8 name: "x" state: 1 choice { Details { required_point { x: 0 y: 0 } } } payload: "" })");
    // One entry per map, so the comparison does not depend on the order in which map entries are
    // written.
    expect_same_bytes<Maps>(R"(
        labels { key: "k" value: "v" } counts { key: "a" value: 3 }
        points { key: 2 value { x: 1 y: 0 } } blobs { key: 9 value: "\001" })");
    expect_same_bytes<Tree>(R"(
        id: 1 parent { id: 2 parent { id: 3 } } children { id: 4 children { id: 5 } }
        marks { key: 1 value { x: 1 y: 1 } })");
    expect_same_bytes<Status>(R"(
        code: 9 shade: 1 level: 0 type: "t" codes: 1 codes: 3 greeting: "g" class: 4 enabled: false)");
    expect_same_bytes<Interleaved>("first: 1 high: 2 middle: 3");
    expect_same_bytes<Envelope>(R"(wrapped { inner { text: "deep" } })");
}

}  // namespace
