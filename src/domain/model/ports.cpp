#include "domain/model/ports.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "commons/ascii.h"
#include "commons/json/top_level.h"
#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {
namespace {

// The text lower-cased as far as a comparison with the keys needs: every key is lower-case ASCII, and the one
// character beyond ASCII whose full lower case is ASCII is U+212A KELVIN SIGN ("k"). Other characters beyond
// ASCII are kept as they are: no key can match them.
std::string lower_for_vendor_keys(std::string_view text) {
    constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with(kKelvinSign)) {
            out += 'k';
            i += kKelvinSign.size() - 1;
        } else {
            out += commons::ascii_lower(text[i]);
        }
    }
    return out;
}

// The boolean "ignoreSslErrors" of a top-level JSON object; nothing when the text is no JSON, not an object,
// lacks the key or holds no boolean under it. A key given twice counts by its last value, as a JSON object read
// into a map would.
std::optional<bool> ignore_ssl_errors_in(std::string_view configuration) {
    std::optional<bool> found;
    const bool object =
        commons::json::scan_top_level(configuration, [&](std::string_view key, const commons::json::Value& value) {
            if (key != "ignoreSslErrors") return;
            found = value.kind == commons::json::Value::Kind::Boolean ? std::optional(value.boolean) : std::nullopt;
        });
    return object ? found : std::nullopt;
}

// Only the first DocumentOutput service is examined, whatever the later ones say.
bool ignore_tls_errors_of(const std::vector<Service>& services) {
    auto first = std::find_if(services.begin(), services.end(),
                              [](const Service& s) { return s.service_type == ServiceType::DocumentOutput; });
    if (first == services.end()) return false;
    return ignore_ssl_errors_in(first->configuration).value_or(false);
}

}  // namespace

PrinterVendor vendor_from_wire(std::string_view text) noexcept {
    try {
        const std::string lower = lower_for_vendor_keys(text);
        auto key = std::find(kPrinterVendorKeys.begin(), kPrinterVendorKeys.end(), lower);
        if (key == kPrinterVendorKeys.end()) return PrinterVendor::Other;
        return static_cast<PrinterVendor>(key - kPrinterVendorKeys.begin());
    } catch (const std::exception&) {  // out of memory for the copy
        return PrinterVendor::Other;
    }
}

std::string_view vendor_to_wire(PrinterVendor vendor) noexcept {
    const auto index = static_cast<std::size_t>(vendor);
    return index < kPrinterVendorKeys.size() ? kPrinterVendorKeys[index] : kPrinterVendorKeys[0];
}

PrinterDetails PrinterDetails::from_wire(const pb::ROutputPortDetails& wire) {
    const pb::RPrinterDetails* printer = wire.details_type.printer_details();
    if (printer == nullptr)
        return PrinterDetails{.vendor = PrinterVendor::Quorvane, .is_embedded = false, .ip_reader_address = {}};
    return PrinterDetails{
        .vendor = vendor_from_wire(printer->vendor),
        .is_embedded = printer->is_embedded,
        .ip_reader_address = printer->ip_reader_address,
    };
}

pb::ROutputPortDetails PrinterDetails::to_wire() const {
    pb::ROutputPortDetails wire;
    pb::RPrinterDetails& printer = wire.details_type.set_printer_details();
    printer.vendor = std::string(vendor_to_wire(vendor));
    printer.is_embedded = is_embedded;
    printer.ip_reader_address = ip_reader_address;
    return wire;
}

OutputPort OutputPort::from_wire(const pb::ROutputPort& wire) {
    // The services come first: the TLS flag is read from them.
    std::vector<Service> services = services_from_wire(wire.services);
    const bool ignore_tls_errors = ignore_tls_errors_of(services);
    return OutputPort{
        .port_name = wire.name,
        .port_type = enum_or(wire.port_type, OutputPortType::Dummy),
        .address = wire.address,
        .details = PrinterDetails::from_wire(wire.details),
        .services = std::move(services),
        .configuration = wire.configuration,
        .node_id = NodeId(wire.node_id),
        .id = OutputPortId(wire.id),
        .created_date = UnixDateTime{wire.created_date},
        .ignore_tls_errors = ignore_tls_errors,
    };
}

pb::ROutputPort OutputPort::to_wire() const {
    pb::ROutputPort wire;
    wire.name = port_name;
    wire.address = address;
    wire.port_type = enum_to_wire(port_type);
    wire.services = services_to_wire(services);
    wire.details = details.to_wire();
    wire.configuration = configuration;
    wire.node_id = node_id.value;
    wire.id = id.value;
    wire.created_date = created_date.millis;
    // ignore_tls_errors has no wire field: a reader derives it again from the services.
    return wire;
}

InputPort InputPort::from_wire(const pb::RInputPort& wire) {
    return InputPort{
        .port_name = wire.name,
        .port_type = enum_or(wire.port_type, InputPortType::Pull),
        .output_port = map_optional(wire.output_port, &OutputPort::from_wire),
        .configuration = wire.configuration,
        .node_id = NodeId(wire.node_id),
        .id = InputPortId(wire.id),
        .created_date = UnixDateTime{wire.created_date},
        .port_flags = wire.port_flags,
    };
}

pb::RInputPort InputPort::to_wire() const {
    pb::RInputPort wire;
    wire.id = id.value;
    wire.name = port_name;
    wire.port_type = enum_to_wire(port_type);
    wire.output_port = map_optional(output_port, &OutputPort::to_wire);
    wire.configuration = configuration;
    wire.node_id = node_id.value;
    wire.created_date = created_date.millis;
    wire.port_flags = port_flags;
    return wire;
}

}  // namespace domain
