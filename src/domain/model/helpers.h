// Small helpers of the service's records: the clock in wire milliseconds, the number reading of trigger
// parameters, and the local print queues' port type with the device address CUPS posts their jobs to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe/enum.hpp>

#include "commons/result.h"
#include "domain/model/ids.h"

namespace domain {

// Milliseconds from 1970-01-01T00:00:00 UTC to the time (whole milliseconds, rounded down); 0 for a time
// before that instant.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point time) noexcept;

// The text as a signed 32-bit decimal number: an optional "+" or "-", then digits only, within range;
// -1 for any other text (the empty one included).
std::int32_t parse_int_or_minus_one(std::string_view text) noexcept;

// The kind of a local print queue. Ipp queues get the address of the service's own IPP endpoint, Zep
// queues the port monitor's.
class PrinterPortType {
public:
    enum Value : std::uint8_t { Zep = 0, Ipp = 1 };
    BOOST_DESCRIBE_NESTED_ENUM(Value, Zep, Ipp)

    constexpr PrinterPortType(Value value) noexcept : value_(value) {}  // NOLINT: PrinterPortType::Ipp is one
    constexpr operator Value() const noexcept { return value_; }        // NOLINT: switch and == on it

    // The text lower-cased, then "zep" or "ipp"; anything else fails with "Unsupported port type".
    static commons::Result<PrinterPortType, std::string_view> parse(std::string_view text);

    // "zep" or "ipp".
    std::string_view text() const noexcept;

private:
    Value value_;
};

inline constexpr std::string_view kUnsupportedPortType = "Unsupported port type";

// The device address of an input port's CUPS queue: "http://127.0.0.1:7311/ipp/42" for an IPP queue (with
// the web port the service listens on), "zepportmon://42" otherwise.
std::string input_port_device_url(bool ipp, InputPortId port, std::uint16_t web_port = 7311);

}  // namespace domain
