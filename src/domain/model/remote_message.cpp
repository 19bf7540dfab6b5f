/*
 * Converts the remote message union and its members between their wire and domain forms. Reading
 * switches on the kind of the wire union and builds the matching member; writing visits the held
 * member and sets the matching wire alternative. Larger members bring their own conversions, while
 * the small ones are handled in place. An optional message holds another remote message, so both
 * directions recurse once per level of nesting. A kind without a case of its own is carried whole
 * and written back as it was received.
 */
#include "domain/model/remote_message.h"

#include <utility>

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {
namespace {

namespace rm = remote_message;
using MessageType = pb::RRemoteDeliveryMessage::MessageType;
using Kind = MessageType::Kind;

// Takes an rvalue so that the nested message can be moved into the recursive call. Without a
// nested message the result is still an Optional, only an empty one, and so keeps its kind when
// written back.
rm::Optional optional_from_wire(pb::ROptionalMessage&& wire) {
    rm::Optional optional;
    if (wire.message) optional.message = RemoteMessage::from_wire(std::move(*wire.message));
    return optional;
}

// Writes each member into the wire union, which is empty on entry.
struct MemberToWire {
    // Refers to the union inside the message being built, so a visitor must not outlive that
    // message. The operators can be const because they change only what this refers to.
    MessageType& out;

    // A message holding nothing leaves the wire union as empty as it was.
    void operator()(std::monostate) const {}
    void operator()(const rm::UnsupportedRemoteMessage& m) const {
        out.set_unsupported_remote_message().violating_message = m.violating_message;
    }
    void operator()(const rm::Optional& m) const {
        // The alternative is set before the test, so that an empty Optional still goes out as an
        // optional message and not as an empty union.
        auto& wire = out.set_optional_message();
        if (m.message) wire.message = m.message->to_wire();
    }
    void operator()(const rm::Uuid& m) const { out.set_uuid_message().uuid = uuid_to_wire(m.uuid); }
    void operator()(const Prefs& m) const { out.set_prefs(m.to_wire()); }
    void operator()(const RetrieveServerInfo& m) const { out.set_retrieve_server_info(m.to_wire()); }
    // There is no content to copy: the kind alone is the message.
    void operator()(const rm::RetrieveCachePrefs&) const { out.set_retrieve_cache_prefs(); }
    void operator()(const ServerInfoResponse& m) const { out.set_server_info_response(m.to_wire()); }
    void operator()(const WorkItemToService& m) const { out.set_work_item_to_service(m.to_wire()); }
    void operator()(const WorkerDoneWork& m) const { out.set_worker_done_work(m.to_wire()); }
    void operator()(const MidLevelRequest& m) const { out.set_mid_level_request(m.to_wire()); }
    void operator()(const MidLevelResponse& m) const { out.set_mid_level_response(m.to_wire()); }
    void operator()(const ObjectTreeFinderRequest& m) const { out.set_object_tree_finder_request(m.to_wire()); }
    void operator()(const ObjectTreeFinderResponse& m) const { out.set_object_tree_finder_response(m.to_wire()); }
    void operator()(const rm::BatchAuditEvents& m) const {
        out.set_batch_audit_events().events = audit_events_to_wire(m.events);
    }
    void operator()(const ChunkRequest& m) const { out.set_chunk_request(m.to_wire()); }
    void operator()(const ChunkResponse& m) const { out.set_chunk_response(m.to_wire()); }
    void operator()(const RegisterServices& m) const { out.set_register_services(m.to_wire()); }
    // The domain and wire names differ here. The pair must match the RetrieveHostNameForServiceId
    // case in RemoteMessage::from_wire.
    void operator()(const rm::FindServerUuidForService& m) const {
        out.set_retrieve_host_name_for_service_id().service_id = m.service_id.value;
    }
    // Replaces the whole union, kind included, with the one kept on reading.
    void operator()(const rm::Other& m) const { out = m.value; }
};

// The same for a message that is written once and then dropped: large payloads are moved, not copied.
struct MovedMemberToWire : MemberToWire {
    using MemberToWire::operator();

    // The using declaration above keeps the copying overloads visible, which the ones declared
    // here would otherwise hide. A member without a moving overload, such as WorkItemToService,
    // falls back to its const one. Here the nested message is converted as an rvalue too, so
    // moving continues at each level.
    void operator()(rm::Optional&& m) const {
        auto& wire = out.set_optional_message();
        if (m.message) wire.message = std::move(*m.message).to_wire();
    }
    void operator()(MidLevelRequest&& m) const { out.set_mid_level_request(std::move(m).to_wire()); }
    void operator()(MidLevelResponse&& m) const { out.set_mid_level_response(std::move(m).to_wire()); }
    void operator()(ObjectTreeFinderResponse&& m) const { out.set_object_tree_finder_response(std::move(m).to_wire()); }
    void operator()(ChunkResponse&& m) const { out.set_chunk_response(std::move(m).to_wire()); }
    void operator()(rm::Other&& m) const { out = std::move(m.value); }
};

}  // namespace

Prefs Prefs::from_wire(const pb::RPrefs& wire) {
    return Prefs{.config = wire.config, .path = wire.path};
}

pb::RPrefs Prefs::to_wire() const {
    pb::RPrefs wire;
    wire.path = path;
    wire.config = config;
    return wire;
}

RetrieveServerInfo RetrieveServerInfo::from_wire(const pb::RRetrieveServerInfo& wire) {
    return RetrieveServerInfo{uuid_or_nil(wire.target_server_uuid)};
}

pb::RRetrieveServerInfo RetrieveServerInfo::to_wire() const {
    pb::RRetrieveServerInfo wire;
    wire.target_server_uuid = uuid_to_wire(uuid);
    return wire;
}

ServerInfoResponse ServerInfoResponse::from_wire(const pb::RServerInfoResponse& wire) {
    return ServerInfoResponse{map_optional(wire.server_info, &ServerInfo::from_wire)};
}

pb::RServerInfoResponse ServerInfoResponse::to_wire() const {
    pb::RServerInfoResponse wire;
    wire.server_info = map_optional(server_info, &ServerInfo::to_wire);
    return wire;
}

ChunkRequest ChunkRequest::from_wire(const pb::RChunkRequest& wire) {
    return ChunkRequest{.id = wire.id, .chunk_num = wire.chunk_num, .uri = wire.uri};
}

pb::RChunkRequest ChunkRequest::to_wire() const {
    pb::RChunkRequest wire;
    wire.id = id;
    wire.chunk_num = chunk_num;
    wire.uri = uri;
    return wire;
}

// Takes the wire response by value, so that the id and the chunk bytes can be moved out of it.
ChunkResponse ChunkResponse::from_wire(pb::RChunkResponse wire) {
    // InternalError is what remains when the wire result holds neither data nor an error. An error
    // code outside the enumeration becomes Unknown instead; its number is not kept, so writing the
    // response back sends the number of Unknown.
    ChunkResponse response{.id = std::move(wire.id), .result = chunk_result::Error{ChunkError::InternalError}};
    if (auto* data = wire.result.data())
        response.result = chunk_result::Data{.num = data->num, .data = std::move(data->data)};
    else if (const auto* code = wire.result.error())
        response.result = chunk_result::Error{enum_or(*code, ChunkError::Unknown)};
    return response;
}

pb::RChunkResponse ChunkResponse::to_wire() const& {
    pb::RChunkResponse wire;
    wire.id = id;
    if (const auto* data = std::get_if<chunk_result::Data>(&result)) {
        auto& out = wire.result.set_data();
        out.num = data->num;
        out.data = data->data;
    } else {
        // Whatever is not Data is taken to be an Error. If the result gained a third alternative
        // without a branch here, std::get would throw std::bad_variant_access.
        wire.result.set_error(enum_to_wire(std::get<chunk_result::Error>(result).error));
    }
    return wire;
}

// Moves the id and the chunk bytes out, so the response must not be read for them afterwards.
pb::RChunkResponse ChunkResponse::to_wire() && {
    if (auto* data = std::get_if<chunk_result::Data>(&result)) {
        pb::RChunkResponse wire;
        wire.id = std::move(id);
        auto& out = wire.result.set_data();
        out.num = data->num;
        out.data = std::move(data->data);
        return wire;
    }
    // An error has no chunk bytes worth moving, so the copying form serves. Nothing has been moved
    // at this point, so the id is still intact.
    return std::as_const(*this).to_wire();
}

RegisterServices RegisterServices::from_wire(const pb::RRegisterServices& wire) {
    return RegisterServices{
        .service_ids = map_list(wire.service_ids, [](std::int32_t id) { return ServiceId(id); }),
        .sender = uuid_opt(wire.sender_host),
    };
}

pb::RRegisterServices RegisterServices::to_wire() const {
    pb::RRegisterServices wire;
    // The wire carries bare numbers, so each ServiceId is unwrapped here and wrapped again on
    // reading, in the same order.
    wire.service_ids = map_list(service_ids, [](ServiceId id) { return id.value; });
    wire.sender_host = uuid_to_wire(sender);
    return wire;
}

// Takes the message by value because several cases move their payload out of it; a caller that
// passes an lvalue pays for a copy and keeps its own message unchanged. The accessors are
// dereferenced without a test, since the switch has just established which alternative is held.
RemoteMessage RemoteMessage::from_wire(pb::RRemoteDeliveryMessage wire) {
    auto& m = wire.message_type;
    switch (m.kind()) {
        case Kind::UnsupportedRemoteMessage:
            return rm::UnsupportedRemoteMessage{std::move(m.unsupported_remote_message()->violating_message)};
        case Kind::OptionalMessage: return optional_from_wire(std::move(*m.optional_message()));
        case Kind::UuidMessage: return rm::Uuid{uuid_or_nil(m.uuid_message()->uuid)};
        case Kind::Prefs: return Prefs::from_wire(*m.prefs());
        case Kind::RetrieveServerInfo: return RetrieveServerInfo::from_wire(*m.retrieve_server_info());
        case Kind::RetrieveCachePrefs: return rm::RetrieveCachePrefs{};
        case Kind::ServerInfoResponse: return ServerInfoResponse::from_wire(*m.server_info_response());
        case Kind::WorkItemToService: return WorkItemToService::from_wire(*m.work_item_to_service());
        case Kind::WorkerDoneWork: return WorkerDoneWork::from_wire(*m.worker_done_work());
        case Kind::MidLevelRequest: return MidLevelRequest::from_wire(std::move(*m.mid_level_request()));
        case Kind::MidLevelResponse: return MidLevelResponse::from_wire(std::move(*m.mid_level_response()));
        case Kind::ObjectTreeFinderRequest: return ObjectTreeFinderRequest::from_wire(*m.object_tree_finder_request());
        case Kind::ObjectTreeFinderResponse:
            return ObjectTreeFinderResponse::from_wire(std::move(*m.object_tree_finder_response()));
        case Kind::BatchAuditEvents: return rm::BatchAuditEvents{audit_events_from_wire(*m.batch_audit_events())};
        case Kind::ChunkRequest: return ChunkRequest::from_wire(*m.chunk_request());
        case Kind::ChunkResponse: return ChunkResponse::from_wire(std::move(*m.chunk_response()));
        case Kind::RegisterServices: return RegisterServices::from_wire(*m.register_services());
        case Kind::RetrieveHostNameForServiceId:
            return rm::FindServerUuidForService{ServiceId(m.retrieve_host_name_for_service_id()->service_id)};
        // Keeps the complete wire union, so it can be forwarded without being understood. Because
        // of this default, a new kind without a case above still compiles and arrives as Other.
        default: return rm::Other{std::move(m)};
    }
}

pb::RRemoteDeliveryMessage RemoteMessage::to_wire() const& {
    pb::RRemoteDeliveryMessage wire;
    // The visitor fills the message in place through its reference, so the message has to exist
    // before the visit and is returned after it.
    std::visit(MemberToWire{wire.message_type}, static_cast<const rm::Members&>(*this));
    return wire;
}

pb::RRemoteDeliveryMessage RemoteMessage::to_wire() && {
    pb::RRemoteDeliveryMessage wire;
    // The inner braces initialise the MemberToWire base with its reference. Casting to an rvalue
    // makes std::visit hand over the member as an rvalue, which selects the moving overloads where
    // they exist; the payloads of this message are then moved from.
    std::visit(MovedMemberToWire{{wire.message_type}}, static_cast<rm::Members&&>(*this));
    return wire;
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(RemoteMessage)

}  // namespace domain
