// Remote messages: what one remote delivery carries to an actor of the other side of the channel. The wire
// union has 39 kinds; the service types the ones it handles (chunked file transfer, preferences, service
// registration, server information, the object-tree finder, work items and done work, mid-level requests
// and responses, audit events), and keeps every other kind, and a union with no kind, as the received
// union in the member Other, written back as an exact copy.
//
// Reading never fails: a UUID text that does not parse reads as the nil UUID (or, for the optional sender
// of a registration, as absent), a chunk error code outside the list reads as Unknown (written back as
// 256), and a chunk response without a result as InternalError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "commons/out_of_line.h"
#include "commons/uuid.h"
#include "domain/model/audit.h"
#include "domain/model/ids.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/remoting_info.h"
#include "domain/model/work.h"
#include "wire/record.h"

namespace domain {

// Preferences the server pushes. The configuration comes first, as log records show it.
struct Prefs {
    std::string config;
    std::optional<std::string> path;

    static Prefs from_wire(const pb::RPrefs& wire);
    pb::RPrefs to_wire() const;

    friend bool operator==(const Prefs&, const Prefs&) = default;
};
BOOST_DESCRIBE_STRUCT(Prefs, (), (config, path))

// Asks for the description of one server.
struct RetrieveServerInfo {
    commons::Uuid uuid;  // on the wire target_server_uuid

    static RetrieveServerInfo from_wire(const pb::RRetrieveServerInfo& wire);
    pb::RRetrieveServerInfo to_wire() const;

    friend bool operator==(const RetrieveServerInfo&, const RetrieveServerInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(RetrieveServerInfo, (), (uuid))

struct ServerInfoResponse {
    std::optional<ServerInfo> server_info;

    static ServerInfoResponse from_wire(const pb::RServerInfoResponse& wire);
    pb::RServerInfoResponse to_wire() const;

    friend bool operator==(const ServerInfoResponse&, const ServerInfoResponse&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerInfoResponse, (), (server_info))

// Asks for one piece of a file in a chunked transfer.
struct ChunkRequest {
    std::string id;  // the transfer's identifier
    std::int32_t chunk_num = 0;
    std::string uri;  // the file asked for

    static ChunkRequest from_wire(const pb::RChunkRequest& wire);
    pb::RChunkRequest to_wire() const;

    friend bool operator==(const ChunkRequest&, const ChunkRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(ChunkRequest, (), (id, chunk_num, uri))

// 16-bit: a code outside the list reads as Unknown, which is written as 256.
enum class ChunkError : std::uint16_t { NotFound = 0, IoError = 1, InternalError = 2, Unknown = 256 };
BOOST_DESCRIBE_ENUM(ChunkError, NotFound, IoError, InternalError, Unknown)

// The members of ChunkResult, named as the members.
namespace chunk_result {

struct Data {
    std::int32_t num = 0;  // the piece's number
    wire::Bytes data;

    friend bool operator==(const Data&, const Data&) = default;
};
BOOST_DESCRIBE_STRUCT(Data, (), (num, data))

struct Error {
    ChunkError error = ChunkError::InternalError;

    friend bool operator==(const Error&, const Error&) = default;
};
BOOST_DESCRIBE_STRUCT(Error, (), (error))

}  // namespace chunk_result

using ChunkResult = std::variant<chunk_result::Data, chunk_result::Error>;

struct ChunkResponse {
    std::string id;
    ChunkResult result;

    // By value, and by moving, so that the piece's bytes are not copied.
    static ChunkResponse from_wire(pb::RChunkResponse wire);
    pb::RChunkResponse to_wire() const&;
    pb::RChunkResponse to_wire() &&;

    friend bool operator==(const ChunkResponse&, const ChunkResponse&) = default;
};
BOOST_DESCRIBE_STRUCT(ChunkResponse, (), (id, result))

// The services a host offers.
struct RegisterServices {
    std::vector<ServiceId> service_ids;
    std::optional<commons::Uuid> sender;  // the registering host; on the wire sender_host

    static RegisterServices from_wire(const pb::RRegisterServices& wire);
    pb::RRegisterServices to_wire() const;

    friend bool operator==(const RegisterServices&, const RegisterServices&) = default;
};
BOOST_DESCRIBE_STRUCT(RegisterServices, (), (service_ids, sender))

struct RemoteMessage;

// The members of RemoteMessage whose payload is no record of its own, named as the members. The other
// members are the records of the same name, and std::monostate is the member Unknown, written as a union
// with no kind.
namespace remote_message {

// The other side's refusal of a message, as it described the message.
struct UnsupportedRemoteMessage {
    std::string violating_message;

    friend bool operator==(const UnsupportedRemoteMessage&, const UnsupportedRemoteMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(UnsupportedRemoteMessage, (), (violating_message))

// A message that may be absent. The nested message has an allocation of its own; copies are deep.
struct Optional {
    wire::Box<RemoteMessage> message;

    friend bool operator==(const Optional&, const Optional&) = default;
};
BOOST_DESCRIBE_STRUCT(Optional, (), (message))

struct Uuid {
    commons::Uuid uuid;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};
BOOST_DESCRIBE_STRUCT(Uuid, (), (uuid))

// Asks for the preferences the server keeps for this client's cache.
struct RetrieveCachePrefs {
    friend bool operator==(const RetrieveCachePrefs&, const RetrieveCachePrefs&) = default;
};
BOOST_DESCRIBE_STRUCT(RetrieveCachePrefs, (), ())

struct BatchAuditEvents {
    std::vector<AuditLogEvent> events;

    friend bool operator==(const BatchAuditEvents&, const BatchAuditEvents&) = default;
};
BOOST_DESCRIBE_STRUCT(BatchAuditEvents, (), (events))

// Asks which host offers the service; on the wire RetrieveHostNameForServiceId.
struct FindServerUuidForService {
    ServiceId service_id;

    friend bool operator==(const FindServerUuidForService&, const FindServerUuidForService&) = default;
};
BOOST_DESCRIBE_STRUCT(FindServerUuidForService, (), (service_id))

// Every kind the service does not type, and a union with no kind: the union as received.
struct Other {
    pb::RRemoteDeliveryMessage::MessageType value;

    friend bool operator==(const Other&, const Other&) = default;
};
BOOST_DESCRIBE_STRUCT(Other, (), (value))

// The members in their order.
using Members = std::variant<std::monostate, UnsupportedRemoteMessage, Optional, Uuid, Prefs, RetrieveServerInfo,
                             RetrieveCachePrefs, ServerInfoResponse, WorkItemToService, WorkerDoneWork, MidLevelRequest,
                             MidLevelResponse, ObjectTreeFinderRequest, ObjectTreeFinderResponse, BatchAuditEvents,
                             ChunkRequest, ChunkResponse, RegisterServices, FindServerUuidForService, Other>;

}  // namespace remote_message

// The union itself: a std::variant of the members, so that std::visit, std::get_if and
// std::holds_alternative apply to it directly. A default message is Unknown.
//     RemoteMessage ask = ChunkRequest{.id = transfer, .chunk_num = 3, .uri = file};
struct RemoteMessage : remote_message::Members {
    using remote_message::Members::Members;
    RemoteMessage() = default;
    VORTA_OUT_OF_LINE_UNION(RemoteMessage);

    // By value: the received message's contents are moved, not copied.
    static RemoteMessage from_wire(pb::RRemoteDeliveryMessage wire);
    pb::RRemoteDeliveryMessage to_wire() const&;
    pb::RRemoteDeliveryMessage to_wire() &&;
};
BOOST_DESCRIBE_STRUCT(RemoteMessage, (remote_message::Members), ())

}  // namespace domain
