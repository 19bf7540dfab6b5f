/*
 * Checks how ports, their services and servers, printer details and vendor keys convert between
 * wire and domain form, and how an output port gets its TLS flag. The wire builders nest: servers
 * go into a service, services into an output port, and that port into an input port. The domain
 * builders mirror them with the same values, so whole records can be compared. Most other tests
 * take a wire fixture, change the part under test, read it through from_wire and look at the
 * result or at what to_wire makes of it. The flag has no wire field, so its tests work through the
 * service configurations.
 */
#include "domain/model/ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/conversion_test_support.h"
#include "domain/model/wire_values.h"

namespace domain {
namespace {

using test::expect_converts;
using test::through_bytes;

// Lower case with hyphens, the form in which to_wire writes an identifier, so it serves both as
// input and as expected output. It has to be a valid UUID: service() dereferences the parse result
// unchecked.
constexpr const char* kServerId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The type is a raw number so that tests can pass values ServerType does not list.
pb::RServer wire_server(const char* name, std::int32_t type) {
    pb::RServer server;
    server.name = name;
    server.uuid = kServerId;
    server.server_type = type;
    server.configuration = R"({"port":7300})";
    // Differs from the id below, so that an exchange of the two fields is noticed.
    server.node_id = 70;
    server.id = 7;
    return server;
}

// Holds two servers that differ in name and type, which makes a changed order visible.
// UnknownTypesAreWrittenAs256 relies on the list not being empty, as it overwrites the first
// server's type.
pb::RService wire_service(std::int32_t type, const char* configuration) {
    pb::RService service;
    service.name = "Output";
    service.service_type = type;
    service.configuration = configuration;
    service.servers = {wire_server("primary", 1), wire_server("client", 2)};
    service.node_id = 60;
    service.id = 6;
    return service;
}

// The domain twin of wire_service(). The caller must pass the member that matches the wire number,
// such as DocumentOutput for 4 or Storage for 5.
Service service(ServiceType type, const char* configuration) {
    const Server primary{
        .name = "primary",
        .uuid = *commons::Uuid::parse(kServerId),
        .server_type = ServerType::Primary,
        .configuration = R"({"port":7300})",
        .node_id = NodeId(70),
        .id = ServerId(7),
    };
    // wire_server() gives both servers the same UUID, configuration and ids, so a copy with
    // another name and type is the exact counterpart.
    Server client = primary;
    client.name = "client";
    client.server_type = ServerType::ZepClient;
    return Service{
        .name = "Output",
        .service_type = type,
        .configuration = configuration,
        .servers = {primary, client},
        .node_id = NodeId(60),
        .id = ServiceId(6),
    };
}

// The fullest output port of these tests. A value changed here must be changed in output_port()
// too, because the two are compared as whole records.
pb::ROutputPort wire_output_port() {
    pb::RPrinterDetails printer;
    printer.vendor = "kyocera";
    printer.is_embedded = true;
    printer.ip_reader_address = "10.0.0.9";

    pb::ROutputPort port;
    port.name = "Hall printer";
    port.address = "ipp://10.0.0.5/ipp/print";
    port.port_type = 1;
    // The Storage service (5) stands before the DocumentOutput service (4), so the TLS flag comes
    // out true only if the service is chosen by its type and not by its position.
    port.services = {wire_service(5, "{}"), wire_service(4, R"({"ignoreSslErrors":true})")};
    port.details.details_type.set_printer_details(printer);
    port.configuration = R"({"protocol":0})";
    port.node_id = 80;
    port.id = 8;
    port.created_date = 1714651400000;
    return port;
}

// ignore_tls_errors is true here because the second service's configuration says so; change that
// text and this value has to follow.
OutputPort output_port() {
    return OutputPort{
        .port_name = "Hall printer",
        .port_type = OutputPortType::Printer,
        .address = "ipp://10.0.0.5/ipp/print",
        .details =
            PrinterDetails{.vendor = PrinterVendor::Kyocera, .is_embedded = true, .ip_reader_address = "10.0.0.9"},
        .services = {service(ServiceType::Storage, "{}"),
                     service(ServiceType::DocumentOutput, R"({"ignoreSslErrors":true})")},
        .configuration = R"({"protocol":0})",
        .node_id = NodeId(80),
        .id = OutputPortId(8),
        .created_date = UnixDateTime{1714651400000},
        .ignore_tls_errors = true,
    };
}

// Converts the full port first, then the same port without services, where the flag has nothing to
// be derived from.
TEST(PortConversion, OutputPortFieldsMapBothWays) {
    expect_converts(wire_output_port(), output_port());

    pb::ROutputPort wire = wire_output_port();
    wire.services.clear();
    OutputPort port = output_port();
    port.services.clear();
    // The domain record does not recompute the flag when its services change. Left at true, it
    // would differ from the false that from_wire yields for a port without services.
    port.ignore_tls_errors = false;
    expect_converts(wire, port);
}

// The three blocks share wire and port, and each alters what the one before left behind, so their
// order matters and both records must be altered alike.
TEST(PortConversion, InputPortFieldsMapBothWays) {
    pb::RInputPort wire;
    wire.id = 42;
    wire.name = "Floor 2";
    wire.port_type = 1;
    wire.output_port = wire_output_port();
    wire.configuration = R"({"hold":true})";
    wire.node_id = 420;
    wire.created_date = 1714651300000;
    // 2^32 + 1 needs more than 32 bits; a conversion that narrowed the flags would leave 1.
    wire.port_flags = 0x100000001;
    InputPort port{
        .port_name = "Floor 2",
        .port_type = InputPortType::Push,
        .output_port = output_port(),
        .configuration = R"({"hold":true})",
        .node_id = NodeId(420),
        .id = InputPortId(42),
        .created_date = UnixDateTime{1714651300000},
        .port_flags = 0x100000001,
    };
    {
        SCOPED_TRACE("with an output port and flags");
        expect_converts(wire, port);
    }
    {
        SCOPED_TRACE("flags present with 0");
        // Flags that are present with the value 0 must stay apart from absent flags, which the
        // next block checks.
        wire.port_flags = 0;
        port.port_flags = 0;
        expect_converts(wire, port);
    }
    {
        SCOPED_TRACE("neither output port nor flags");
        wire.output_port.reset();
        wire.port_flags.reset();
        port.output_port.reset();
        port.port_flags.reset();
        expect_converts(wire, port);
    }
}

// One number is tried as the type of both an output port and an input port, since the two lists
// differ: 2 is RightFax for an output port but falls back to Pull for an input port.
TEST(PortConversion, OutOfRangeNumbersTakeTheirFallback) {
    struct Case {
        std::int32_t wire;
        OutputPortType output_type;
        InputPortType input_type;
    };
    const Case cases[] = {
        {0, OutputPortType::Dummy, InputPortType::Pull},    {1, OutputPortType::Printer, InputPortType::Push},
        {2, OutputPortType::RightFax, InputPortType::Pull}, {3, OutputPortType::Dummy, InputPortType::Pull},
        {-1, OutputPortType::Dummy, InputPortType::Pull},   {5, OutputPortType::Dummy, InputPortType::Pull},
        {256, OutputPortType::Dummy, InputPortType::Pull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        pb::ROutputPort output = wire_output_port();
        output.port_type = c.wire;
        const OutputPort out = OutputPort::from_wire(through_bytes(output));
        EXPECT_EQ(out.port_type, c.output_type);
        // The number received is not remembered. An output port read with type 5 is Dummy and is
        // written as 0.
        EXPECT_EQ(out.to_wire().port_type, enum_to_wire(c.output_type));

        // An otherwise empty port will do here, because just the type is looked at.
        pb::RInputPort input;
        input.port_type = c.wire;
        const InputPort in = InputPort::from_wire(through_bytes(input));
        EXPECT_EQ(in.port_type, c.input_type);
        EXPECT_EQ(in.to_wire().port_type, enum_to_wire(c.input_type));
    }
}

// Puts the same number into a service and into its first server. 3 is Conversion for the service
// but Unknown for the server, so the two results are expected separately.
TEST(ServiceConversion, UnknownTypesAreWrittenAs256) {
    struct Case {
        std::int32_t wire;
        ServiceType service_type;
        ServerType server_type;
    };
    const Case cases[] = {
        {0, ServiceType::Api, ServerType::Secondary},
        {2, ServiceType::Authentication, ServerType::ZepClient},
        {3, ServiceType::Conversion, ServerType::Unknown},
        {8, ServiceType::Message, ServerType::Unknown},
        {9, ServiceType::Unknown, ServerType::Unknown},
        {12, ServiceType::Unknown, ServerType::Unknown},
        {256, ServiceType::Unknown, ServerType::Unknown},
        {1000, ServiceType::Unknown, ServerType::Unknown},  // the wire's own Unknown
        {-1, ServiceType::Unknown, ServerType::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        pb::RService wire = wire_service(c.wire, "{}");
        wire.servers[0].server_type = c.wire;
        const Service read = Service::from_wire(through_bytes(wire));
        EXPECT_EQ(read.service_type, c.service_type);
        EXPECT_EQ(read.servers[0].server_type, c.server_type);

        const pb::RService written = read.to_wire();
        // A listed number is written as it came, an unlisted one as 256: 8 stays 8, while 9, 1000
        // and -1 become 256.
        EXPECT_EQ(written.service_type, c.service_type == ServiceType::Unknown ? 256 : c.wire);
        EXPECT_EQ(written.servers[0].server_type, c.server_type == ServerType::Unknown ? 256 : c.wire);
    }
}

// Upper case and missing hyphens are accepted on reading, and writing yields the one hyphenated
// lower-case form. Text that is no UUID, the empty one included, reads as the nil UUID, so the
// original text is lost.
TEST(ServiceConversion, ServerIdentifierTexts) {
    struct Case {
        const char* wire_text;
        const char* written;
    };
    const Case cases[] = {
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", kServerId},
        {"6ba7b8109dad11d180b400c04fd430c8", kServerId},
        {"", "00000000-0000-0000-0000-000000000000"},
        {"primary", "00000000-0000-0000-0000-000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire_text);
        pb::RServer wire = wire_server("primary", 1);
        wire.uuid = c.wire_text;
        EXPECT_EQ(Server::from_wire(wire).to_wire().uuid, c.written);
    }
    // Converts a whole list and back: order and length must hold. The configuration "x" is no JSON
    // but is carried as plain text.
    const std::vector<pb::RService> wire = {wire_service(4, "{}"), wire_service(9, "x")};
    EXPECT_TRUE(services_to_wire(services_from_wire(wire)) == (std::vector<pb::RService>{wire_service(4, "{}"), [] {
                                                                                             pb::RService unknown =
                                                                                                 wire_service(9, "x");
                                                                                             // Type 9 is not listed, so this is the one field in
                                                                                             // which the written list differs from the one read.
                                                                                             unknown.service_type = 256;
                                                                                             return unknown;
                                                                                         }()}));
}

// A text must match a whole key once lower-cased: nothing is trimmed, so " hp" and "hp\n" are
// Other, and a maker's full name does not count where the key is an abbreviation. The KELVIN SIGN
// takes three bytes in UTF-8 and becomes a single "k", so followed by "m" it gives "km"; alone it
// gives "k", which is no key.
TEST(PrinterVendor, TextsReadCaseInsensitivelyAndWriteLowerCase) {
    struct Case {
        const char* text;
        PrinterVendor vendor;
    };
    const Case cases[] = {
        {"other", PrinterVendor::Other},
        {"trq", PrinterVendor::Quorvane},
        {"TRQ", PrinterVendor::Quorvane},
        {"canon", PrinterVendor::Canon},
        {"HP", PrinterVendor::HP},
        {"Hp", PrinterVendor::HP},
        {"hp", PrinterVendor::HP},
        {"km", PrinterVendor::KonicaMinolta},
        {"Konica", PrinterVendor::Other},
        {"KonicaMinolta", PrinterVendor::Other},
        {"kyocera", PrinterVendor::Kyocera},
        {"\u212Ayocera", PrinterVendor::Kyocera},  // KELVIN SIGN, whose lower case is "k"
        {"\u212Am", PrinterVendor::KonicaMinolta},
        {"LEXMARK", PrinterVendor::Lexmark},
        {"vadid", PrinterVendor::Vadid},
        {"Sharp", PrinterVendor::Sharp},
        {"xerox", PrinterVendor::Xerox},
        {"brother", PrinterVendor::Brother},
        {"FujiFilm", PrinterVendor::Fujifilm},
        {"epson", PrinterVendor::Epson},
        {"", PrinterVendor::Other},
        {" hp", PrinterVendor::Other},
        {"hp\n", PrinterVendor::Other},
        {"\uFF28\uFF30", PrinterVendor::Other},  // FULLWIDTH "HP": its lower case is not ASCII
        {"\u212A", PrinterVendor::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vendor_from_wire(c.text), c.vendor);
    }
    // Covers each described member, also one added later. For a member beyond the end of the key
    // table vendor_to_wire falls back to the first key, which does not read back as that member,
    // so the check fails.
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<PrinterVendor>>([](auto member) {
        SCOPED_TRACE(member.name);
        const std::string_view text = vendor_to_wire(member.value);
        EXPECT_EQ(vendor_from_wire(text), member.value);
        // Reading lower-cases the text before the lookup, so a key holding an upper-case letter
        // could never be found.
        for (char ch : text)
            EXPECT_TRUE(ch >= 'a' && ch <= 'z') << text;
    });
    // The round trip above would still pass if two keys changed places; these lines pin three of
    // them to their members.
    EXPECT_EQ(vendor_to_wire(PrinterVendor::Other), "other");
    EXPECT_EQ(vendor_to_wire(PrinterVendor::Quorvane), "trq");
    EXPECT_EQ(vendor_to_wire(PrinterVendor::KonicaMinolta), "km");
}

// The terminal configuration (with its administrator password) and the deployment state are not kept,
// and a port without printer details comes back with the default printer's.
TEST(PrinterDetailsConversion, DroppedAndDefaultedDetails) {
    pb::ROutputPort wire = wire_output_port();
    // A reference into wire, so the changes below alter the message that is read. The fixture has
    // selected printer details, hence the pointer is not null.
    pb::RPrinterDetails& printer = *wire.details.details_type.printer_details();
    // Mixed case on purpose: the vendor is written back as its lower-case key, not as the text
    // received.
    printer.vendor = "Canon";
    // Fills the two optional parts so that their absence after the round trip shows they were
    // dropped and not just never set.
    printer.terminal_config.emplace().config_data.admin_password = "secret";
    printer.deploy_status.emplace().message = "Installed";
    const OutputPort read = OutputPort::from_wire(through_bytes(wire));
    EXPECT_TRUE(read.details ==
                (PrinterDetails{.vendor = PrinterVendor::Canon, .is_embedded = true, .ip_reader_address = "10.0.0.9"}));
    const pb::ROutputPort back = read.to_wire();
    const pb::RPrinterDetails* written = back.details.details_type.printer_details();
    // Stops the test before the null pointer would be dereferenced.
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->vendor, "canon");
    EXPECT_FALSE(written->terminal_config.has_value());
    EXPECT_FALSE(written->deploy_status.has_value());

    // Two ways of having no printer details: here another union member is selected, in the port
    // after it none is. printer_details() is null for both, so from_wire takes the same default
    // branch.
    pb::ROutputPort dummy = wire_output_port();
    dummy.details.details_type.set_dummy_details();
    pb::ROutputPort none = wire_output_port();
    none.details = pb::ROutputPortDetails{};
    for (const pb::ROutputPort* port : {&dummy, &none}) {
        const OutputPort without = OutputPort::from_wire(through_bytes(*port));
        EXPECT_TRUE(without.details ==
                    (PrinterDetails{.vendor = PrinterVendor::Quorvane, .is_embedded = false, .ip_reader_address = ""}));
        // Writing selects printer details in either case, so the message does not return to dummy
        // or absent details.
        const pb::ROutputPort back = without.to_wire();
        ASSERT_NE(back.details.details_type.printer_details(), nullptr);
        EXPECT_EQ(back.details.details_type.printer_details()->vendor, "trq");
        EXPECT_FALSE(back.details.details_type.printer_details()->is_embedded);
    }
}

// A depth of 3 gives "[[[]]]". A depth of 0 would give empty text, which is no JSON value.
std::string deeply_nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each case supplies the complete service list of a port. The flag is true only when the first
// DocumentOutput service (4) has a top-level JSON object whose last "ignoreSslErrors" is the
// boolean true. A first service that lacks the key or says false settles it, even if a later one
// says true.
TEST(OutputPortTlsFlag, OnlyTheFirstDocumentOutputServiceDecides) {
    struct Case {
        const char* what;
        std::vector<pb::RService> services;
        bool ignore_tls_errors;
    };
    // The nested value comes before the key, so the scan has to get past 100000 open brackets to
    // reach it. A scanner that recursed once per level could run out of stack here.
    const std::string deep = R"({"limits":)" + deeply_nested(100000) + R"(,"ignoreSslErrors":true})";
    // In the cases with a missing brace, trailing text or a comment, the key and its true value
    // come before the error. The value may already have been seen by then, so the result must be
    // discarded when the scan reports failure.
    const Case cases[] = {
        {"no services", {}, false},
        {"boolean true", {wire_service(4, R"({"ignoreSslErrors":true})")}, true},
        {"boolean false", {wire_service(4, R"({"ignoreSslErrors":false})")}, false},
        {"among other keys, with spaces",
         {wire_service(4, " {\"a\": [1, {\"b\": null}],\n \"ignoreSslErrors\" : true } ")},
         true},
        {"the first is empty, the second true",
         {wire_service(4, "{}"), wire_service(4, R"({"ignoreSslErrors":true})")},
         false},
        {"the first false, the second true",
         {wire_service(4, R"({"ignoreSslErrors":false})"), wire_service(4, R"({"ignoreSslErrors":true})")},
         false},
        {"services of other types before it are passed over",
         {wire_service(5, R"({"ignoreSslErrors":false})"), wire_service(9, R"({"ignoreSslErrors":false})"),
          wire_service(4, R"({"ignoreSslErrors":true})")},
         true},
        {"only services of other types", {wire_service(5, R"({"ignoreSslErrors":true})")}, false},
        {"the string \"true\"", {wire_service(4, R"({"ignoreSslErrors":"true"})")}, false},
        {"the number 1", {wire_service(4, R"({"ignoreSslErrors":1})")}, false},
        {"null", {wire_service(4, R"({"ignoreSslErrors":null})")}, false},
        {"an object under the key", {wire_service(4, R"({"ignoreSslErrors":{"ignoreSslErrors":true}})")}, false},
        {"the key in a nested object", {wire_service(4, R"({"tls":{"ignoreSslErrors":true}})")}, false},
        {"the key in another case", {wire_service(4, R"({"ignoresslerrors":true})")}, false},
        {"an array holding the object", {wire_service(4, R"([{"ignoreSslErrors":true}])")}, false},
        {"a bare boolean", {wire_service(4, "true")}, false},
        {"unparsable", {wire_service(4, R"({"ignoreSslErrors":true)")}, false},
        {"text after the object", {wire_service(4, R"({"ignoreSslErrors":true} x)")}, false},
        {"a comment", {wire_service(4, "{\"ignoreSslErrors\":true /* on */}")}, false},
        {"empty text", {wire_service(4, "")}, false},
        {"a key given twice counts by its last value",
         {wire_service(4, R"({"ignoreSslErrors":true,"ignoreSslErrors":false})")},
         false},
        {"a key given twice, the last true",
         {wire_service(4, R"({"ignoreSslErrors":false,"ignoreSslErrors":true})")},
         true},
        {"a deeply nested value under another key", {wire_service(4, deep.c_str())}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pb::ROutputPort wire = wire_output_port();
        // Replaces the fixture's services instead of adding to them, as the fixture has a
        // DocumentOutput service of its own that would turn the flag on.
        wire.services = c.services;
        const OutputPort read = OutputPort::from_wire(through_bytes(wire));
        EXPECT_EQ(read.ignore_tls_errors, c.ignore_tls_errors);
        // No wire field of its own: the services carry it, and a reader derives it again.
        EXPECT_EQ(OutputPort::from_wire(through_bytes(read.to_wire())).ignore_tls_errors, c.ignore_tls_errors);
    }

    // The opposite direction: the flag is set by hand while no service supports it. Writing loses
    // it, so code that wants the setting to last has to put it into the service's configuration.
    OutputPort port = output_port();
    port.services.clear();
    port.ignore_tls_errors = true;
    EXPECT_FALSE(OutputPort::from_wire(port.to_wire()).ignore_tls_errors) << "the flag alone is never written";
}

}  // namespace
}  // namespace domain
