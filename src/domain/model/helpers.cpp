/*
 * Turns clock times, parameter texts, port type names and input ports into the plain values the
 * records carry; the functions share no state.
 */
#include "domain/model/helpers.h"

#include <charconv>

#include <fmt/format.h>

#include "commons/ascii.h"

namespace domain {

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point time) noexcept {
    const auto since = time.time_since_epoch();
    // The cast below truncates toward zero, so without this test one second before the epoch would
    // give -1000.
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int32_t parse_int_or_minus_one(std::string_view text) noexcept {
    // from_chars takes a "-" but no "+", and nothing may stand between the sign and the digits.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Testing the character after the sign keeps "+-1" out: once the plus is dropped, from_chars
    // would accept the "-1" that is left.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return -1;
    if (text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12a" stops at the letter and "2147483648" is out of range; both give -1.
    if (error != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

commons::Result<PrinterPortType, std::string_view> PrinterPortType::parse(std::string_view text) {
    const std::string lower = commons::ascii_lower(text);
    if (lower == "zep") return PrinterPortType(Zep);
    if (lower == "ipp") return PrinterPortType(Ipp);
    return commons::Err{kUnsupportedPortType};
}

std::string_view PrinterPortType::text() const noexcept {
    return value_ == Ipp ? "ipp" : "zep";
}

std::string input_port_device_url(bool ipp, InputPortId port, std::uint16_t web_port) {
    return ipp ? fmt::format("http://127.0.0.1:{}/ipp/{}", web_port, port.value)
               : fmt::format("zepportmon://{}", port.value);
}

}  // namespace domain
