// The records of the channel to the print server: the envelope every frame carries and its contents (the
// actor-addressed delivery with its remote message, the hellos, the heartbeat, the subscription, the
// parse-error report). The software description each side gives of itself and the return address of
// finished work are in remoting_info.h.
//
// UUID fields read from the wire take the nil UUID when a required text does not parse and are absent when
// an optional one does not; they are written in the 36-character lower-case form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "commons/out_of_line.h"
#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/remote_message.h"
#include "domain/model/remoting_info.h"
#include "domain/model/time.h"
#include "wire/error.h"

namespace domain {

// The host under which the server's primary host is reached: 00000008-0008-0008-0008-000000000008.
inline constexpr commons::Uuid kPrimaryHost{commons::Uuid::Bytes{0, 0, 0, 8, 0, 8, 0, 8, 0, 8, 0, 0, 0, 0, 0, 8}};

// Actor paths on both sides start with the prefix; a delivery that names no target actor reaches the
// server's dummy actor.
inline constexpr std::string_view kActorPathPrefix = "akka://ZEP/";
inline constexpr std::string_view kDummyActorPath = "akka://ZEP/dummy";

// One message addressed to an actor of the other side.
struct RemoteDelivery {
    commons::Uuid target_host;
    std::string target_actor_path;  // may be empty
    std::optional<commons::Uuid> sender_host;
    std::optional<std::string> sender_actor_path;
    bool is_response = false;
    std::optional<std::int32_t> delivery_status;
    RemoteMessage message;

    // To the host's default actor: no actor path, no sender, not a response, no status.
    static RemoteDelivery create(RemoteMessage message, const commons::Uuid& target_host);
    // A request of this client's own to the server's primary host.
    static RemoteDelivery to_primary(RemoteMessage message);
    // The answer to `answered`, addressed to its sender (the nil UUID and the empty path when it names
    // none).
    static RemoteDelivery reply(const RemoteDelivery& answered, RemoteMessage message);

    // By value, so that a delivery read from the channel moves its payload instead of copying it.
    static RemoteDelivery from_wire(pb::RRemoteDelivery wire);
    pb::RRemoteDelivery to_wire() const&;
    pb::RRemoteDelivery to_wire() &&;

    friend bool operator==(const RemoteDelivery&, const RemoteDelivery&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteDelivery, (),
                      (target_host, target_actor_path, sender_host, sender_actor_path, is_response, delivery_status,
                       message))

struct ClientHello {
    commons::Uuid uuid;  // this client
    std::optional<ServerInfo> server_info;

    static ClientHello from_wire(const pb::RClientHello& wire);
    pb::RClientHello to_wire() const;

    friend bool operator==(const ClientHello&, const ClientHello&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientHello, (), (uuid, server_info))

struct ServerHello {
    commons::Uuid uuid;  // the server
    bool connection_accepted = false;
    std::optional<ServerInfo> server_info;

    static ServerHello from_wire(const pb::RServerHello& wire);
    pb::RServerHello to_wire() const;

    friend bool operator==(const ServerHello&, const ServerHello&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerHello, (), (uuid, connection_accepted, server_info))

struct HeartBeat {
    commons::Uuid uuid;
    OffsetDateTime timestamp;

    static HeartBeat from_wire(const pb::RHeartBeat& wire);
    pb::RHeartBeat to_wire() const;

    friend bool operator==(const HeartBeat&, const HeartBeat&) = default;
};
BOOST_DESCRIBE_STRUCT(HeartBeat, (), (uuid, timestamp))

struct ClientSubscription {
    commons::Uuid host_name;
    std::optional<ServerInfo> server_info;

    static ClientSubscription from_wire(const pb::RClientSubscription& wire);
    pb::RClientSubscription to_wire() const;

    friend bool operator==(const ClientSubscription&, const ClientSubscription&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientSubscription, (), (host_name, server_info))

// The other side's report of a frame it could not read.
struct MessageParseError {
    std::string explaining_message;

    static MessageParseError from_wire(pb::RMessageParseError wire);
    pb::RMessageParseError to_wire() const;

    friend bool operator==(const MessageParseError&, const MessageParseError&) = default;
};
BOOST_DESCRIBE_STRUCT(MessageParseError, (), (explaining_message))

namespace envelope_detail {
using Members = std::variant<std::monostate, RemoteDelivery, ClientSubscription, HeartBeat, ClientHello, ServerHello,
                             MessageParseError>;
}  // namespace envelope_detail

// What a frame carries; std::monostate is the member Unknown (no content, or a content the service does
// not read, such as raw bytes).
struct ContentType : envelope_detail::Members {
    using envelope_detail::Members::Members;
    ContentType() = default;
    VORTA_OUT_OF_LINE_UNION(ContentType);
};

inline constexpr std::string_view kApplicationName = "VORTA Vizid Client";
inline constexpr std::int32_t kProtocolVersion = 1;

// One frame's content on the channel. A default envelope has no content.
struct Envelope {
    std::string application_name{kApplicationName};
    ContentType content_type;
    std::int32_t protocol_version = kProtocolVersion;

    // How the remoting actor wraps every request it sends.
    static Envelope with_delivery(RemoteDelivery delivery);

    static Envelope from_wire(pb::REnvelope wire);
    pb::REnvelope to_wire() const&;
    pb::REnvelope to_wire() &&;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};
BOOST_DESCRIBE_STRUCT(Envelope, (), (application_name, content_type, protocol_version))

// An envelope read from its wire form (an REnvelope's bytes) straight into `out`, without the wire record: the
// envelope, or the error with its contexts, that the record's decode and from_wire give. A delivery's own
// fields and a parse-error report are read into the envelope (a UUID parsed where its text lies in the input);
// a delivery's message, whose record differs from its wire form, and the rare hellos, heartbeats and
// subscriptions go through their wire records. `out` is reset first; after an error it holds part of the
// input and is to be dropped.
commons::Result<void, wire::DecodeError> decode_envelope_into(std::span<const std::uint8_t> bytes, Envelope& out);

// The bytes of an envelope's wire form (to_wire()), written from the envelope itself: a frame is encoded
// without first copying the envelope into its wire record and destroying that copy. The envelope's and a
// delivery's own fields and a parse-error report are written as they are; a delivery's message, whose wire
// form differs from its record, and the rare hellos, heartbeats and subscriptions go through their wire
// records.
//
//     EnvelopeEncoding encoding(envelope);   // refers to envelope, which must outlive it
//     encoding.length();                     // the exact byte count
//     encoding.append_to(out);               // into out's free capacity, as wire::encode
class EnvelopeEncoding {
public:
    explicit EnvelopeEncoding(const Envelope& envelope);
    // As above, with a delivery's message moved into its wire record rather than copied: the envelope keeps
    // its other fields, which are written from it, and must outlive the encoding as well.
    explicit EnvelopeEncoding(Envelope&& envelope);
    EnvelopeEncoding(const EnvelopeEncoding&) = delete;
    EnvelopeEncoding& operator=(const EnvelopeEncoding&) = delete;

    std::size_t length() const noexcept { return length_; }
    // The length() bytes appended to out, with wire::encode's checks (its free capacity, the bytes written).
    commons::Result<void, wire::EncodeError> append_to(std::vector<std::uint8_t>& out) const;

private:
    void measure();
    // Writes the length() bytes at the back of the writer's space (wire/writer.h); a wire::WriteFn.
    static void write(const void* encoding, wire::Writer& w);

    const Envelope& envelope_;
    pb::RRemoteDeliveryMessage message_;  // a delivery's message
    pb::REnvelope::ContentType other_;    // a content written through its wire record
    std::size_t message_length_ = 0;
    std::size_t content_length_ = 0;  // the content's body (a delivery's, a report's)
    std::size_t length_ = 0;
};

}  // namespace domain
