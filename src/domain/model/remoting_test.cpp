/*
 * Checks the channel records in three ways: against literal bytes, by round trips through the wire
 * records, and by comparing the direct encoder and decoder with the route through those records.
 * That last route is the reference, so the literal bytes in the first tests anchor what the
 * comparisons rest on. The helpers below build messages and turn encodings into hex, so that a
 * failure shows readable bytes.
 */
#include "domain/model/remoting.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

// Both parse results are dereferenced unchecked during static initialisation, so the texts must be
// valid UUIDs. The client's text also appears in hex in the expected hello.
const commons::Uuid kClient = *commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
const commons::Uuid kServer = *commons::Uuid::parse("9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a");

// A message of a kind the service keeps as received.
RemoteMessage string_message(std::string text) {
    pb::RRemoteDeliveryMessage m;
    m.message_type.set_string_message(std::move(text));
    return RemoteMessage::from_wire(std::move(m));
}

// The bytes an envelope's encoding writes.
std::string encoded(const EnvelopeEncoding& encoding) {
    std::vector<std::uint8_t> out;
    // append_to() writes into free capacity and does not grow the vector, so the space must be
    // reserved first.
    out.reserve(encoding.length());
    // A fatal ASSERT returns void and would not compile in a function that returns a string.
    EXPECT_TRUE(encoding.append_to(out));
    return test::hex(out);
}

std::string bytes_of(const Envelope& envelope) {
    return test::hex(wire::encode_to_vector(envelope.to_wire()));
}

// Each header byte is the field number times 8 plus the wire type. In the default envelope 08 01
// is field 1 with the number 1, and 12 12 is field 2 with a text of 0x12 = 18 bytes.
TEST(Remoting, TheHelloTheServiceSends) {
    // The default envelope: protocol 1, the application's name and no content.
    EXPECT_EQ(bytes_of(Envelope{}), "08011212564f5254412056697a696420436c69656e74");

    // This client's description: its build time (fixed here; the build sets it) and no updater version.
    EXPECT_TRUE(ServerInfo::this_client().build_timestamp.has_value());
    EXPECT_EQ(ServerInfo::this_client().build_timestamp, build_timestamp());
    ServerInfo info = ServerInfo::this_client();
    // A fixed time keeps the expected bytes independent of when the build was made. The
    // architecture is not overridden, so the bytes are those of an x86_64 build.
    info.build_timestamp = 1'700'000'000'000;
    Envelope hello;
    hello.content_type = ClientHello{kClient, info};
    // The lengths nest: the UUID field takes 2 + 36 bytes and server_info 2 + 72, which makes the
    // 112 (0x70) of the hello. Changing any text in this_client() means adjusting its own length
    // and both outer ones. No field 5 (header 28) stands between the build time and the branding,
    // as the updater version is absent.
    EXPECT_EQ(bytes_of(hello),
              "0801"                                      // protocol_version 1
              "1212564f5254412056697a696420436c69656e74"  // application_name
              "3a70"                                      // content member ClientHello, 112 bytes
              "0a2433663235303465302d346638392d313164332d396130632d303330356538326333333031"  // uuid
              "1248"                                                                          // server_info, 72 bytes
              "0a0e332e33362e302d72656c65617365"  // version_sw "3.36.0-release"
              "1002"                              // version_lft 2
              "1a093530305f4445425547"            // log_level_rep "500_DEBUG"
              "2080d095ffbc31"                    // build_timestamp 1,700,000,000,000
              "3205766f727461"                    // branding "vorta"
              "3a067838365f3634"                  // arch "x86_64"
              "42056d61636f73"                    // os "macos"
              "4a0c766f7274612d636c69656e74");    // product "vorta-client"
}

TEST(Remoting, DeliveriesAndTheirReplies) {
    const auto primary = RemoteDelivery::to_primary(RemoteMessage{});
    // Required fields are written even when empty or false, while the absent sender and status
    // leave no bytes at all.
    EXPECT_EQ(test::hex(wire::encode_to_vector(primary.to_wire())),
              "0a00"                                                                          // message, empty
              "122430303030303030382d303030382d303030382d303030382d303030303030303030303038"  // target_host
              "1a00"                                                                          // no actor path
              "3000");                                                                        // not a response

    const auto chunk = RemoteDelivery::create(string_message("chunk 3"), kServer);
    EXPECT_EQ(chunk.target_host, kServer);
    EXPECT_EQ(chunk.target_actor_path, "");
    EXPECT_FALSE(chunk.sender_host || chunk.sender_actor_path || chunk.delivery_status || chunk.is_response);
    EXPECT_TRUE(chunk.message == string_message("chunk 3"));

    // Sets the sender and the status, so that a reply which merely copied the request would show
    // them.
    RemoteDelivery asked = chunk;
    asked.sender_host = kServer;
    asked.sender_actor_path = "akka://ZEP/user/documents";
    asked.delivery_status = 3;
    // The asker's sender pair becomes the answer's target pair, and the status 3 must not travel
    // back.
    const auto answer = RemoteDelivery::reply(asked, string_message("done"));
    EXPECT_EQ(answer.target_host, kServer);
    EXPECT_EQ(answer.target_actor_path, "akka://ZEP/user/documents");
    EXPECT_FALSE(answer.sender_host || answer.sender_actor_path || answer.delivery_status);
    EXPECT_TRUE(answer.is_response);
    EXPECT_TRUE(answer.message == string_message("done"));

    // A delivery that names no sender is answered to the nil host's default actor.
    const auto anonymous = RemoteDelivery::reply(chunk, string_message("done"));
    EXPECT_EQ(anonymous.target_host, commons::Uuid::nil());
    EXPECT_EQ(anonymous.target_actor_path, "");
    EXPECT_TRUE(anonymous.is_response);
}

// Every content an envelope can hold comes back equal from its wire form and bytes.
TEST(Remoting, EnvelopesConvertBothWays) {
    RemoteDelivery delivery = RemoteDelivery::to_primary(string_message("ping"));
    delivery.target_actor_path = "akka://ZEP/user/servicemaster";
    delivery.sender_host = kClient;
    delivery.sender_actor_path = "akka://ZEP/0b8c6f3e-59a1-4f0e-b7a2-6c1d9e8f7a3b";
    // A status of 0 is present, and must not come back as absent.
    delivery.delivery_status = 0;

    // Every optional field of the delivery's own, a negative status (ten bytes), a path whose length takes
    // two bytes and a message that nests.
    RemoteDelivery long_delivery = RemoteDelivery::create(
        RemoteMessage(remote_message::Optional{string_message(std::string(150, 'm'))}), commons::Uuid::nil());
    // The prefix has 16 characters, so the path is 216 bytes long; its length is written as d8 01,
    // since one varint byte holds only values up to 127.
    long_delivery.target_actor_path = "akka://ZEP/user/" + std::string(200, 'p');
    long_delivery.sender_host = kServer;
    // An empty but present path must stay distinct from an absent one.
    long_delivery.sender_actor_path = "";
    long_delivery.is_response = true;
    // A negative int32 is sign-extended to 64 bits before it is written, and 64 bits in groups of
    // seven need ten bytes.
    long_delivery.delivery_status = -1;

    // Mixes absent fields with a present 0 and a negative number, the values that a test for "not
    // zero" would lose.
    ServerInfo partial;
    partial.version_sw = "5.2.1";
    partial.version_lft = 0;
    partial.build_timestamp = -1;
    partial.updater_version = 7;

    const std::vector<ContentType> contents{
        std::monostate{},
        delivery,
        RemoteDelivery::reply(delivery, remote_message::Uuid{kServer}),
        RemoteDelivery::create(ChunkResponse{"transfer-1", chunk_result::Data{2, {0x25, 0x50}}}, kServer),
        ClientSubscription{kClient, std::nullopt},
        ClientSubscription{kClient, partial},
        HeartBeat{kClient, OffsetDateTime{1714650207512, -18000}},
        ClientHello{kClient, std::nullopt},
        ServerHello{kServer, false, std::nullopt},
        ServerHello{kServer, true, ServerInfo{}},
        MessageParseError{"Protocol error: unexpected end group tag"},
        MessageParseError{std::string(300, 'q')},  // a text whose length takes two bytes
        long_delivery,
    };
    for (const auto& content : contents) {
        // The trace gives the variant's alternative, not the position in the list: 1 stands for
        // any of the four deliveries.
        SCOPED_TRACE(content.index());
        Envelope envelope;
        // Neither the name nor the version is the default, so a conversion that drops one of them
        // cannot pass by leaving the default in place.
        envelope.application_name = "VORTA Vizid Server";
        envelope.protocol_version = 2;
        envelope.content_type = content;
        // The variable may share its name with the namespace: in wire::encode_to_vector the name
        // before :: is looked up among namespaces and types only.
        const auto wire = envelope.to_wire();
        EXPECT_TRUE(Envelope::from_wire(test::through_bytes(wire)) == envelope);
        // The temporary copy selects the && overload of to_wire(), which must give the same record
        // as the copying one and leaves envelope intact for the checks below.
        EXPECT_TRUE(Envelope(envelope).to_wire() == wire);
        // The encoding written from the envelope is the wire form's, byte for byte, whether it copies or
        // takes the delivery's message.
        const auto bytes = test::hex(wire::encode_to_vector(wire));
        EXPECT_EQ(encoded(EnvelopeEncoding(envelope)), bytes);
        // The encoding moves the message out of its argument but still reads the other fields from
        // it. A named copy therefore outlives the encoding, and envelope stays whole for the last
        // comparison.
        Envelope taken = envelope;
        EXPECT_EQ(encoded(EnvelopeEncoding(std::move(taken))), bytes);
        // And read back from those bytes without the wire record.
        Envelope read;
        ASSERT_TRUE(decode_envelope_into(wire::encode_to_vector(wire), read));
        EXPECT_TRUE(read == envelope);
    }
    // Versions of different encoded size, with an empty name and no content: 0 takes one byte, -1
    // ten and 300 two (ac 02). A wrong count in length() would show here.
    for (const auto version : {0, -1, 300}) {
        Envelope envelope{.application_name = "", .protocol_version = version};
        EXPECT_EQ(encoded(EnvelopeEncoding(envelope)), test::hex(wire::encode_to_vector(envelope.to_wire())))
            << version;
    }
    EXPECT_TRUE(Envelope::with_delivery(delivery) == Envelope{.content_type = delivery});
}

// An envelope read straight from its bytes is what the wire record's decode and its conversion give, or fails as
// that decode fails, with the same error, also where fields repeat, members follow each other, and fields are
// unknown or broken.
TEST(Remoting, AnEnvelopeReadWithoutItsRecordIsTheRecordsConversion) {
    using Bytes = std::vector<std::uint8_t>;
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A length-delimited field of a tag under 16 and a body under 128 bytes.
    const auto field = [](std::uint32_t tag, const Bytes& body) {
        // Both header parts are a single byte. Tag 15 gives 15 * 8 + 2 = 122, which still fits,
        // while tag 16 would need a second byte; a body of 128 bytes or more would set the
        // length's continuation bit.
        Bytes out{static_cast<std::uint8_t>(tag << 3 | 2), static_cast<std::uint8_t>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
    const auto record = [](const auto& r) { return wire::encode_to_vector(r); };

    // The sender host parses here and not in the second delivery, so a merge must clear a value
    // already read, not just skip the bad text.
    pb::RRemoteDelivery first;
    first.message = string_message("ping").to_wire();
    first.target_host = "9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a";
    first.sender_host = "9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a";
    pb::RRemoteDelivery second;  // its own fields and another message: merged into the first
    second.target_host = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";  // upper case parses too
    second.target_actor_path = "akka://ZEP/user/servicemaster";
    second.sender_host = "primary";  // a text that does not parse: the sender is absent
    second.is_response = true;
    second.delivery_status = 3;
    second.message = RemoteMessage(remote_message::Uuid{kServer}).to_wire();
    pb::RMessageParseError report;
    report.explaining_message = "Protocol error";
    // The two hellos set different fields, which makes a merge of both distinguishable from a
    // fresh start with the second.
    pb::RClientHello hello;
    hello.uuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    pb::RClientHello other_hello;
    other_hello.server_info.emplace().version_sw = "5.2.1";

    const Bytes delivery_4 = field(4, record(first)), delivery_4b = field(4, record(second));
    // Field 100 is beyond what the helper can write: 100 * 8 + 2 = 802 is the varint a2 06. Only
    // the header and the length are here, so the record's bytes must follow it in join().
    const Bytes report_100{0xa2, 0x06, static_cast<std::uint8_t>(record(report).size())};
    const Bytes name = field(2, text("VORTA Vizid Server")), other_name = field(2, text("x"));
    struct Case {
        const char* what;
        Bytes input;
    };
    // The hand-written headers read the same way: 22 is field 4 with a length, 20 is field 4 as a
    // varint, and a0 06 is field 100 as a varint. 53 and 54 open and close a group of field 10,
    // and 7d is field 15 with four fixed bytes. In the report whose text runs past it, the five
    // bytes do exist in the input; the report's own length of 2 must stop the read.
    const Case cases[] = {
        {"nothing: no name, version 0, no content", {}},
        {"a name and a version, each given twice", join({name, {0x08, 0x05}, other_name, {0x08, 0x02}})},
        {"a delivery", join({{0x08, 0x01}, name, delivery_4})},
        {"a delivery in two occurrences", join({delivery_4, name, delivery_4b})},
        {"a delivery, a report, a delivery", join({delivery_4, report_100, record(report), delivery_4b})},
        {"a report after a delivery", join({delivery_4, report_100, record(report)})},
        {"a hello, a delivery, a hello", join({field(7, record(hello)), delivery_4, field(7, record(other_hello))})},
        {"two hellos merge", join({field(7, record(hello)), field(7, record(other_hello))})},
        {"a delivery after raw bytes", join({field(3, {0xac, 0xed}), delivery_4})},
        {"raw bytes after a delivery", join({delivery_4, field(3, {0xac, 0xed})})},
        {"unknown fields, a group among them", join({{0x48, 0x07}, {0x53, 0x08, 0x01, 0x54}, delivery_4, {0x7d, 1, 2, 3, 4}})},
        {"unknown fields inside the delivery and the report",
         join({field(4, join({{0x40, 0x01}, record(first)})), {0xa2, 0x06, 0x04, 0x50, 0x01, 0x0a, 0x00}})},
        {"a name that is not UTF-8", field(2, {0xc3, 0x28})},
        {"a target host that is not UTF-8", field(4, join({field(2, {0xff})}))},
        {"a sender host of the wrong type", field(4, Bytes{0x20, 0x01})},
        {"a delivery of the wrong wire type", Bytes{0x20, 0x01}},
        {"a report of the wrong wire type", Bytes{0xa0, 0x06, 0x01}},
        {"a delivery's message cut short", field(4, Bytes{0x0a, 0x05, 0x12, 0x01})},
        {"a report's text past the report", join({Bytes{0xa2, 0x06, 0x02, 0x0a, 0x05}, text("abcde")})},
        {"a version past the input", Bytes{0x08, 0x80}},
        {"a delivery whose length runs past the input", Bytes{0x22, 0x09, 0x30, 0x01}},
        {"a hello that breaks after a delivery", join({delivery_4, field(7, Bytes{0x0a, 0x01, 0xff})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto via_record = wire::decode<pb::REnvelope>(c.input);
        // Starts with leftovers to show that the decoder resets its output. For the empty input
        // the result must be version 0 and an empty name, neither these values nor the struct's
        // defaults.
        Envelope read{.application_name = "left over", .content_type = MessageParseError{"left over"}};
        auto direct = decode_envelope_into(c.input, read);
        // Fatal, because the lines below take the error or the value on the strength of this
        // agreement.
        ASSERT_EQ(direct.has_value(), via_record.has_value());
        if (!via_record) {
            // The whole error text is compared, contexts included. What was read is ignored, since
            // after an error it holds just part of the input.
            EXPECT_EQ(direct.error().to_string(), via_record.error().to_string());
            continue;
        }
        EXPECT_TRUE(read == Envelope::from_wire(*std::move(via_record)));
    }

    // What the merge of two occurrences of a delivery reads, spelled out.
    Envelope read;
    // Spelled out because the loop above proves only that both routes agree, not what they agree
    // on.
    ASSERT_TRUE(decode_envelope_into(join({delivery_4, delivery_4b}), read));
    const auto* d = std::get_if<RemoteDelivery>(&read.content_type);
    // Stops before a null pointer is dereferenced if the content is not a delivery.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->target_host, kClient);
    EXPECT_EQ(d->target_actor_path, "akka://ZEP/user/servicemaster");
    // The first occurrence gave a valid sender; the later text "primary" replaces it and reads as
    // absent.
    EXPECT_FALSE(d->sender_host.has_value());
    EXPECT_TRUE(d->is_response);
    EXPECT_EQ(d->delivery_status, 3);
    EXPECT_TRUE(d->message == RemoteMessage(remote_message::Uuid{kServer}));
    // The input has neither field, so the wire's defaults apply, not the 1 and the application
    // name of a new Envelope.
    EXPECT_EQ(read.protocol_version, 0);
    EXPECT_EQ(read.application_name, "");
}

TEST(Remoting, HostTextsThatDoNotParse) {
    pb::RRemoteDelivery wire;
    wire.target_host = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    wire.sender_host = "primary";
    // from_wire takes its argument by value, so passing the variable copies it and it can be
    // changed and read again below.
    auto read = RemoteDelivery::from_wire(wire);
    EXPECT_EQ(read.target_host, kClient);
    EXPECT_FALSE(read.sender_host.has_value());
    // Writing normalises: the upper-case host comes back in lower case, and the sender text that
    // did not parse is gone.
    const auto back = read.to_wire();
    EXPECT_EQ(back.target_host, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_FALSE(back.sender_host.has_value());

    wire.target_host = "";
    EXPECT_EQ(RemoteDelivery::from_wire(wire).to_wire().target_host, "00000000-0000-0000-0000-000000000000");

    pb::RServerHello hello;
    hello.uuid = "not a uuid";
    hello.connection_accepted = true;
    EXPECT_EQ(ServerHello::from_wire(hello).uuid, commons::Uuid::nil());
}

TEST(Remoting, ContentTheServiceDoesNotReadIsUnknown) {
    pb::REnvelope wire;
    wire.protocol_version = 1;
    wire.application_name = "VORTA Vizid Server";
    wire.content_type.set_java_compat({0xac, 0xed, 0x00, 0x05});
    const auto envelope = Envelope::from_wire(wire);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(envelope.content_type));
    // Reading and writing back is lossy here: the raw bytes are dropped, and just the version and
    // the name remain.
    EXPECT_EQ(test::hex(wire::encode_to_vector(envelope.to_wire())), "08011212564f5254412056697a696420536572766572");
}

TEST(Remoting, DeliveryInfo) {
    struct Case {
        std::optional<std::string> host;
        std::optional<commons::Uuid> read;
    };
    // An absent host and one that does not parse read alike; braces and upper case are accepted.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"not a host", std::nullopt},
        {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", kClient},
    };
    for (const auto& c : cases) {
        pb::RDeliveryInfo wire;
        wire.host = c.host;
        wire.actor_path = "akka://ZEP/user/worker";
        wire.is_response = true;
        const auto info = DeliveryInfo::from_wire(test::through_bytes(wire));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(info, (DeliveryInfo{c.read, "akka://ZEP/user/worker", true})) << c.host.value_or("absent");
        const auto back = info.to_wire();
        // The host is rebuilt from the parsed UUID, so the braced upper-case text returns bare and
        // in lower case.
        EXPECT_EQ(back.host, c.read ? std::optional<std::string>(c.read->to_string()) : std::nullopt);
        EXPECT_EQ(back.actor_path, "akka://ZEP/user/worker");
        EXPECT_TRUE(back.is_response);
    }
    EXPECT_EQ(DeliveryInfo::from_wire(pb::RDeliveryInfo{}), DeliveryInfo{});
}

}  // namespace
}  // namespace domain
