// Ports, the two ends of a print road as the print server configures them. An input port is a queue that
// receives jobs (the service makes one local print queue per input port); an output port is a destination,
// usually a printer, with its address, its vendor and the services of the installation that serve it.
//
// Reading never fails: an output-port type other than 1 and 2 reads as Dummy, an input-port type other
// than 1 as Pull, and a vendor text the table does not hold as Other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/ports.wire.h"
#include "domain/model/ids.h"
#include "domain/model/printer_vendor.h"
#include "domain/model/services.h"
#include "domain/model/time.h"

namespace domain {

enum class OutputPortType : std::uint8_t { Dummy = 0, Printer = 1, RightFax = 2 };
BOOST_DESCRIBE_ENUM(OutputPortType, Dummy, Printer, RightFax)

// On the wire a lower-case text key: "other", "trq", "canon", "hp", "km", ... (printer_vendor.h). The member
// whose key equals the text after Unicode lower-casing ("HP", "Hp" and "hp" are HP); any other text, the empty
// one and "other" included, is Other.
PrinterVendor vendor_from_wire(std::string_view text) noexcept;
std::string_view vendor_to_wire(PrinterVendor vendor) noexcept;

// The printer behind an output port. The wire's terminal configuration and deployment state are not kept.
struct PrinterDetails {
    PrinterVendor vendor = PrinterVendor::Other;
    bool is_embedded = false;       // served by a terminal embedded in the device
    std::string ip_reader_address;  // a network card reader attached to the device

    // Dummy details, or none, read as a Quorvane printer that is not embedded.
    static PrinterDetails from_wire(const pb::ROutputPortDetails& wire);
    // Always printer details, also for a port that was read with dummy details.
    pb::ROutputPortDetails to_wire() const;

    friend bool operator==(const PrinterDetails&, const PrinterDetails&) = default;
};
BOOST_DESCRIBE_STRUCT(PrinterDetails, (), (vendor, is_embedded, ip_reader_address))

struct OutputPort {
    std::string port_name;
    OutputPortType port_type = OutputPortType::Dummy;
    std::string address;  // printer URL or host
    PrinterDetails details;
    std::vector<Service> services;  // in wire order
    std::string configuration;      // JSON text; its printer settings read as domain::json::PrinterConfig
    NodeId node_id;
    OutputPortId id;
    UnixDateTime created_date;
    // Whether deliveries to this port accept invalid TLS certificates: not on the wire, but taken when
    // reading from the boolean "ignoreSslErrors" of the first DocumentOutput service's configuration. False
    // in every other case.
    bool ignore_tls_errors = false;

    static OutputPort from_wire(const pb::ROutputPort& wire);
    pb::ROutputPort to_wire() const;

    friend bool operator==(const OutputPort&, const OutputPort&) = default;
};
BOOST_DESCRIBE_STRUCT(OutputPort, (),
                      (port_name, port_type, address, details, services, configuration, node_id, id, created_date,
                       ignore_tls_errors))

enum class InputPortType : std::uint8_t { Pull = 0, Push = 1 };
BOOST_DESCRIBE_ENUM(InputPortType, Pull, Push)

struct InputPort {
    std::string port_name;  // the queue's name
    InputPortType port_type = InputPortType::Pull;
    std::optional<OutputPort> output_port;  // the output port bound to this queue
    std::string configuration;              // JSON text
    NodeId node_id;
    InputPortId id;  // also the last path segment of the queue's IPP address
    UnixDateTime created_date;
    std::optional<std::int64_t> port_flags;  // passed through unchanged

    static InputPort from_wire(const pb::RInputPort& wire);
    pb::RInputPort to_wire() const;

    friend bool operator==(const InputPort&, const InputPort&) = default;
};
BOOST_DESCRIBE_STRUCT(InputPort, (),
                      (port_name, port_type, output_port, configuration, node_id, id, created_date, port_flags))

}  // namespace domain
