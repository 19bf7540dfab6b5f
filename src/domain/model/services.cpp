/*
 * Converts services and the servers nested in them between wire messages and domain records, field
 * by field in both directions. A service hands its server list to the server's own pair of
 * conversions, and the list functions apply the service's pair to each element. Enumerations and
 * UUID texts are normalised on reading, so a message read and written again may differ from the
 * one received.
 */
#include "domain/model/services.h"

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

Server Server::from_wire(const pb::RServer& wire) {
    return Server{
        .name = wire.name,
        .uuid = uuid_or_nil(wire.uuid),
        .server_type = enum_or(wire.server_type, ServerType::Unknown),
        .configuration = wire.configuration,
        .node_id = NodeId(wire.node_id),
        .id = ServerId(wire.id),
    };
}

pb::RServer Server::to_wire() const {
    pb::RServer wire;
    wire.name = name;
    // A received text that did not parse was read as nil, so the nil UUID's text goes out in its
    // place.
    wire.uuid = uuid_to_wire(uuid);
    wire.server_type = enum_to_wire(server_type);
    wire.configuration = configuration;
    wire.node_id = node_id.value;
    wire.id = id.value;
    return wire;
}

Service Service::from_wire(const pb::RService& wire) {
    return Service{
        .name = wire.name,
        .service_type = enum_or(wire.service_type, ServiceType::Unknown),
        .configuration = wire.configuration,
        .servers = map_list(wire.servers, &Server::from_wire),
        .node_id = NodeId(wire.node_id),
        .id = ServiceId(wire.id),
    };
}

pb::RService Service::to_wire() const {
    pb::RService wire;
    wire.name = name;
    // A received 9 is no member and was read as Unknown, so 256 is written.
    wire.service_type = enum_to_wire(service_type);
    wire.configuration = configuration;
    wire.servers = map_list(servers, &Server::to_wire);
    wire.node_id = node_id.value;
    wire.id = id.value;
    return wire;
}

std::vector<Service> services_from_wire(const std::vector<pb::RService>& wire) {
    return map_list(wire, &Service::from_wire);
}

std::vector<pb::RService> services_to_wire(const std::vector<Service>& services) {
    return map_list(services, &Service::to_wire);
}

}  // namespace domain
