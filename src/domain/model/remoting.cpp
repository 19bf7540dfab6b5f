#include "domain/model/remoting.h"

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"
#include "wire/codec.h"
#include "wire/writer.h"

namespace domain {
namespace {

// The delivery's fields but its message, which the caller copies or moves.
pb::RRemoteDelivery delivery_head_to_wire(const RemoteDelivery& d) {
    pb::RRemoteDelivery wire;
    wire.target_host = uuid_to_wire(d.target_host);
    wire.target_actor_path = d.target_actor_path;
    wire.sender_host = uuid_to_wire(d.sender_host);
    wire.sender_actor_path = d.sender_actor_path;
    wire.is_response = d.is_response;
    wire.delivery_status = d.delivery_status;
    return wire;
}

// Writes the envelope's content into the wire union.
struct ContentToWire {
    pb::REnvelope::ContentType& out;

    void operator()(std::monostate) const {}
    void operator()(const RemoteDelivery& c) const { out.set_remote_delivery(c.to_wire()); }
    void operator()(const ClientSubscription& c) const { out.set_client_subscription(c.to_wire()); }
    void operator()(const HeartBeat& c) const { out.set_heart_beat(c.to_wire()); }
    void operator()(const ClientHello& c) const { out.set_client_hello(c.to_wire()); }
    void operator()(const ServerHello& c) const { out.set_server_hello(c.to_wire()); }
    void operator()(const MessageParseError& c) const { out.set_message_parse_error(c.to_wire()); }
};

// A UUID's wire text (uuid_to_wire) without a string of its own, for the encoding that writes it in place.
class UuidText {
public:
    explicit UuidText(const commons::Uuid& uuid) noexcept : chars_(uuid.text()) {}
    std::string_view view() const noexcept { return {chars_.data(), chars_.size()}; }

private:
    commons::Uuid::Text chars_;
};
constexpr std::size_t kUuidTextLength = std::tuple_size_v<commons::Uuid::Text>;

// The tags of the records the encoding writes itself (the content's, those of the generated union).
namespace tag {
using Content = pb::REnvelope::ContentType::Kind;
constexpr std::uint32_t kProtocolVersion = 1, kApplicationName = 2;
constexpr auto kRemoteDelivery = static_cast<std::uint32_t>(Content::RemoteDelivery);
constexpr auto kMessageParseError = static_cast<std::uint32_t>(Content::MessageParseError);
constexpr std::uint32_t kMessage = 1, kTargetHost = 2, kTargetActorPath = 3, kSenderHost = 4, kSenderActorPath = 5,
                        kIsResponse = 6, kDeliveryStatus = 7;
constexpr std::uint32_t kExplainingMessage = 1;
}  // namespace tag

// The body of a delivery's wire form (pb::RRemoteDelivery) whose message's body is message_length bytes.
std::size_t delivery_length(const RemoteDelivery& d, std::size_t message_length) noexcept {
    std::size_t n =
        wire::len_delimited(tag::kMessage, message_length) + wire::len_delimited(tag::kTargetHost, kUuidTextLength) +
        wire::len_string(tag::kTargetActorPath, d.target_actor_path) + wire::len_bool(tag::kIsResponse, d.is_response);
    if (d.sender_host) n += wire::len_delimited(tag::kSenderHost, kUuidTextLength);
    if (d.sender_actor_path) n += wire::len_string(tag::kSenderActorPath, *d.sender_actor_path);
    if (d.delivery_status) n += wire::len_int32(tag::kDeliveryStatus, *d.delivery_status);
    return n;
}

// The delivery's wire form (pb::RRemoteDelivery) with its message's wire record, whose body is message_length
// bytes: in the order of the generated writer, back to front.
void write_delivery(wire::Writer& w, const RemoteDelivery& d, const pb::RRemoteDeliveryMessage& message,
                    std::size_t message_length) {
    if (d.delivery_status) w.int32(tag::kDeliveryStatus, *d.delivery_status);
    w.boolean(tag::kIsResponse, d.is_response);
    if (d.sender_actor_path) w.string(tag::kSenderActorPath, *d.sender_actor_path);
    if (d.sender_host) w.string(tag::kSenderHost, UuidText(*d.sender_host).view());
    w.string(tag::kTargetActorPath, d.target_actor_path);
    w.string(tag::kTargetHost, UuidText(d.target_host).view());
    wire::message_info<pb::RRemoteDeliveryMessage>().write(&message, w);
    w.delimiter(tag::kMessage, message_length);
}

}  // namespace

RemoteDelivery RemoteDelivery::create(RemoteMessage message, const commons::Uuid& target_host) {
    RemoteDelivery d;
    d.target_host = target_host;
    d.message = std::move(message);
    return d;
}

RemoteDelivery RemoteDelivery::to_primary(RemoteMessage message) {
    return create(std::move(message), kPrimaryHost);
}

RemoteDelivery RemoteDelivery::reply(const RemoteDelivery& answered, RemoteMessage message) {
    RemoteDelivery d;
    d.target_host = answered.sender_host.value_or(commons::Uuid::nil());
    d.target_actor_path = answered.sender_actor_path.value_or(std::string());
    d.is_response = true;
    d.message = std::move(message);
    return d;
}

RemoteDelivery RemoteDelivery::from_wire(pb::RRemoteDelivery wire) {
    RemoteDelivery d;
    d.target_host = uuid_or_nil(wire.target_host);
    d.target_actor_path = std::move(wire.target_actor_path);
    d.sender_host = uuid_opt(wire.sender_host);
    d.sender_actor_path = std::move(wire.sender_actor_path);
    d.is_response = wire.is_response;
    d.delivery_status = wire.delivery_status;
    d.message = RemoteMessage::from_wire(std::move(wire.message));
    return d;
}

pb::RRemoteDelivery RemoteDelivery::to_wire() const& {
    auto wire = delivery_head_to_wire(*this);
    wire.message = message.to_wire();
    return wire;
}

pb::RRemoteDelivery RemoteDelivery::to_wire() && {
    auto wire = delivery_head_to_wire(*this);
    wire.message = std::move(message).to_wire();
    return wire;
}

ClientHello ClientHello::from_wire(const pb::RClientHello& wire) {
    return ClientHello{uuid_or_nil(wire.uuid), map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RClientHello ClientHello::to_wire() const {
    pb::RClientHello wire;
    wire.uuid = uuid_to_wire(uuid);
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

ServerHello ServerHello::from_wire(const pb::RServerHello& wire) {
    return ServerHello{uuid_or_nil(wire.uuid), wire.connection_accepted,
                       map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RServerHello ServerHello::to_wire() const {
    pb::RServerHello wire;
    wire.uuid = uuid_to_wire(uuid);
    wire.connection_accepted = connection_accepted;
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

HeartBeat HeartBeat::from_wire(const pb::RHeartBeat& wire) {
    return HeartBeat{uuid_or_nil(wire.uuid), OffsetDateTime::from_wire(wire.timestamp)};
}

pb::RHeartBeat HeartBeat::to_wire() const {
    pb::RHeartBeat wire;
    wire.uuid = uuid_to_wire(uuid);
    wire.timestamp = timestamp.to_wire();
    return wire;
}

ClientSubscription ClientSubscription::from_wire(const pb::RClientSubscription& wire) {
    return ClientSubscription{uuid_or_nil(wire.host_name), map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RClientSubscription ClientSubscription::to_wire() const {
    pb::RClientSubscription wire;
    wire.host_name = uuid_to_wire(host_name);
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

MessageParseError MessageParseError::from_wire(pb::RMessageParseError wire) {
    return MessageParseError{std::move(wire.explaining_message)};
}

pb::RMessageParseError MessageParseError::to_wire() const {
    pb::RMessageParseError wire;
    wire.explaining_message = explaining_message;
    return wire;
}

Envelope Envelope::with_delivery(RemoteDelivery delivery) {
    Envelope e;
    e.content_type = std::move(delivery);
    return e;
}

Envelope Envelope::from_wire(pb::REnvelope wire) {
    // Built with the wire form's name: the default one would be allocated only to be replaced.
    Envelope e{std::move(wire.application_name), {}, wire.protocol_version};
    auto& c = wire.content_type;
    using Kind = pb::REnvelope::ContentType::Kind;
    switch (c.kind()) {
        case Kind::RemoteDelivery: e.content_type = RemoteDelivery::from_wire(std::move(*c.remote_delivery())); break;
        case Kind::ClientSubscription: e.content_type = ClientSubscription::from_wire(*c.client_subscription()); break;
        case Kind::HeartBeat: e.content_type = HeartBeat::from_wire(*c.heart_beat()); break;
        case Kind::ClientHello: e.content_type = ClientHello::from_wire(*c.client_hello()); break;
        case Kind::ServerHello: e.content_type = ServerHello::from_wire(*c.server_hello()); break;
        case Kind::MessageParseError:
            e.content_type = MessageParseError::from_wire(std::move(*c.message_parse_error()));
            break;
        case Kind::Unset:
        case Kind::JavaCompat: break;
    }
    return e;
}

pb::REnvelope Envelope::to_wire() const& {
    pb::REnvelope wire;
    wire.protocol_version = protocol_version;
    wire.application_name = application_name;
    std::visit(ContentToWire{wire.content_type}, content_type);
    return wire;
}

pb::REnvelope Envelope::to_wire() && {
    pb::REnvelope wire;
    wire.protocol_version = protocol_version;
    wire.application_name = std::move(application_name);
    if (auto* delivery = std::get_if<RemoteDelivery>(&content_type))
        wire.content_type.set_remote_delivery(std::move(*delivery).to_wire());
    else
        std::visit(ContentToWire{wire.content_type}, content_type);
    return wire;
}

EnvelopeEncoding::EnvelopeEncoding(const Envelope& envelope) : envelope_(envelope) {
    if (const auto* d = std::get_if<RemoteDelivery>(&envelope.content_type))
        message_ = d->message.to_wire();
    else if (!std::holds_alternative<MessageParseError>(envelope.content_type))
        std::visit(ContentToWire{other_}, envelope.content_type);
    measure();
}

EnvelopeEncoding::EnvelopeEncoding(Envelope&& envelope) : envelope_(envelope) {
    if (auto* d = std::get_if<RemoteDelivery>(&envelope.content_type))
        message_ = std::move(d->message).to_wire();
    else if (!std::holds_alternative<MessageParseError>(envelope.content_type))
        std::visit(ContentToWire{other_}, envelope.content_type);
    measure();
}

void EnvelopeEncoding::measure() {
    const auto& e = envelope_;
    length_ = wire::len_int32(tag::kProtocolVersion, e.protocol_version) +
              wire::len_string(tag::kApplicationName, e.application_name);
    if (const auto* d = std::get_if<RemoteDelivery>(&e.content_type)) {
        message_length_ = wire::message_info<pb::RRemoteDeliveryMessage>().len(&message_);
        content_length_ = delivery_length(*d, message_length_);
        length_ += wire::len_delimited(tag::kRemoteDelivery, content_length_);
    } else if (const auto* report = std::get_if<MessageParseError>(&e.content_type)) {
        content_length_ = wire::len_string(tag::kExplainingMessage, report->explaining_message);
        length_ += wire::len_delimited(tag::kMessageParseError, content_length_);
    } else {
        length_ += wire::len_oneof(other_, pb::REnvelope::ContentType::oneof_info());
    }
}

commons::Result<void, wire::EncodeError> EnvelopeEncoding::append_to(std::vector<std::uint8_t>& out) const {
    return wire::encode_written("REnvelope", &EnvelopeEncoding::write, this, length_, out);
}

void EnvelopeEncoding::write(const void* encoding, wire::Writer& w) {
    const auto& self = *static_cast<const EnvelopeEncoding*>(encoding);
    const auto& e = self.envelope_;
    // Back to front, as the generated writer of pb::REnvelope: the content, the name, the version.
    if (const auto* d = std::get_if<RemoteDelivery>(&e.content_type)) {
        write_delivery(w, *d, self.message_, self.message_length_);
        w.delimiter(tag::kRemoteDelivery, self.content_length_);
    } else if (const auto* report = std::get_if<MessageParseError>(&e.content_type)) {
        w.string(tag::kExplainingMessage, report->explaining_message);
        w.delimiter(tag::kMessageParseError, self.content_length_);
    } else {
        wire::write_oneof(w, self.other_, pb::REnvelope::ContentType::oneof_info());
    }
    w.string(tag::kApplicationName, e.application_name);
    w.int32(tag::kProtocolVersion, e.protocol_version);
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(ContentType)

}  // namespace domain
