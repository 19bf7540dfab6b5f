#include "domain/model/remoting.h"

#include <utility>

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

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

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(ContentType)

}  // namespace domain
