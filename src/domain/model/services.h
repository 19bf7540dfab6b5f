// Services and servers: what the installation offers (document output, storage, conversion ...) and which
// servers run it. They arrive inside output ports, authentication providers, messaging configurations and
// server replies.
//
// Both enumerations are 16-bit: a wire value outside a list reads as `Unknown` (negative values included)
// and `Unknown` is written back as 256, whatever number it was read from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/ports.wire.h"
#include "commons/uuid.h"
#include "domain/model/ids.h"

namespace domain {

enum class ServiceType : std::uint16_t {
    Api = 0,
    Ipp = 1,
    Authentication = 2,
    Conversion = 3,
    DocumentOutput = 4,
    Storage = 5,
    TerminalClient = 6,
    MobilePrint = 7,
    Message = 8,
    Unknown = 256,
};
BOOST_DESCRIBE_ENUM(ServiceType, Api, Ipp, Authentication, Conversion, DocumentOutput, Storage, TerminalClient,
                    MobilePrint, Message, Unknown)

// The numbers are the server's: it registers a client service such as this one as type 2.
enum class ServerType : std::uint16_t { Secondary = 0, Primary = 1, ZepClient = 2, Unknown = 256 };
BOOST_DESCRIBE_ENUM(ServerType, Secondary, Primary, ZepClient, Unknown)

struct Server {
    std::string name;
    commons::Uuid uuid;  // nil when the wire's text was no UUID
    ServerType server_type = ServerType::Secondary;
    std::string configuration;
    NodeId node_id;
    ServerId id;

    static Server from_wire(const pb::RServer& wire);
    pb::RServer to_wire() const;

    friend bool operator==(const Server&, const Server&) = default;
};
BOOST_DESCRIBE_STRUCT(Server, (), (name, uuid, server_type, configuration, node_id, id))

struct Service {
    std::string name;
    ServiceType service_type = ServiceType::Api;
    std::string configuration;    // JSON text; a DocumentOutput service's may hold "ignoreSslErrors"
    std::vector<Server> servers;  // in wire order
    NodeId node_id;
    ServiceId id;

    static Service from_wire(const pb::RService& wire);
    pb::RService to_wire() const;

    friend bool operator==(const Service&, const Service&) = default;
};
BOOST_DESCRIBE_STRUCT(Service, (), (name, service_type, configuration, servers, node_id, id))

// Lists of services, in order, for every record that carries one.
std::vector<Service> services_from_wire(const std::vector<pb::RService>& wire);
std::vector<pb::RService> services_to_wire(const std::vector<Service>& services);

}  // namespace domain
