// The printer configuration of an output port: the JSON text in the `configuration` field of an output port.
//
// It says how the service reaches the printer and which printer language to produce. The service reads it
// each time it needs it (never writes it); a text that does not read means the port has no printer
// configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "commons/fields.h"
#include "commons/json/read_error.h"
#include "voskel/options/render_options.h"

namespace domain::json {

// JSON keys, in this order (the order of the array form): protocol (code 0 to 3), outputType (code 0 to 8),
// reverseFinisher, printUrl, deviceSerial, monoDevice, and the optional modelFamily and sendUsername: the
// fields' names in camel case.
struct PrinterConfig {
    std::uint8_t protocol = 0;                 // how the job is delivered; see delivery_target
    std::uint8_t output_type = 0;              // the printer language; see render_language
    bool reverse_finisher = false;             // the finisher works in reverse order
    std::string print_url;                     // where to print for protocol 1; not checked when reading
    std::string device_serial;                 // required, not used further
    bool mono_device = false;                  // the device prints in monochrome only
    std::optional<std::int32_t> model_family;  // vendor-specific; see printer_family
    std::optional<bool> send_username;         // absent counts as false

    static commons::json::ReadResult<PrinterConfig> read(std::string_view text);
    // The same, with the error discarded.
    static std::optional<PrinterConfig> read_opt(std::string_view text);

    // The text of the delivery target, before it is parsed as a URL: "socket://" + the port's address for
    // protocol 0, print_url for protocol 1, none for 2 and 3.
    std::optional<std::string> delivery_target(std::string_view port_address) const;

    // What the output-type code asks of rendering: the output type, and the PostScript converter for the
    // codes that name one ("xpdf2" for 2 and 5).
    struct RenderLanguage {
        voskel::OutputType output_type;
        std::optional<std::string_view> converter;

        friend bool operator==(const RenderLanguage&, const RenderLanguage&) = default;
    };
    RenderLanguage render_language() const;

    // The model family for a printer of `vendor`: Xerox 0 "workcentre", 1 "altalink", 2 "versalink"; Vadid
    // 0 "sdkj", 1 "sop"; none for every other vendor, code, and for an absent modelFamily.
    std::optional<voskel::PrinterFamily> printer_family(voskel::Vendor vendor) const;

    // Sets in `options` what this record decides: output_type and the "converter" entry of extra_options
    // (render_language), reverse_stitch, and family for the vendor already set in `options`.
    void apply_to(voskel::RenderOptions& options) const;

    bool sends_username() const { return send_username.value_or(false); }

    friend bool operator==(const PrinterConfig&, const PrinterConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(PrinterConfig, (),
                      (protocol, output_type, reverse_finisher, print_url, device_serial, mono_device, model_family,
                       send_username))

}  // namespace domain::json

template <>
struct commons::fields::FieldRules<domain::json::PrinterConfig> : commons::fields::CamelCaseKeys {
    static constexpr std::optional<Codes> codes(std::string_view field) {
        if (field == "protocol") return Codes{0, 3};
        if (field == "output_type") return Codes{0, 8};
        return std::nullopt;
    }
};
