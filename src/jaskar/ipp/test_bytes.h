// Builds IPP wire bytes piece by piece for the codec's tests, so a test reads as the fields it lays out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace jaskar::ipp::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) append(out, part);
    return out;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes u16(std::size_t n) { return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; }

inline Bytes i32(std::int32_t n) {
    const auto u = static_cast<std::uint32_t>(n);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

// Version, code and request id.
inline Bytes header(std::uint16_t code, std::int32_t request_id = 1, std::uint8_t major = 1, std::uint8_t minor = 1) {
    return cat({{major, minor}, u16(code), i32(request_id)});
}

// One field: tag, name-length, name, value-length, value.
inline Bytes field(std::uint8_t tag, std::string_view name, const Bytes& value) {
    return cat({{tag}, u16(name.size()), text(name), u16(value.size()), value});
}

inline Bytes field(std::uint8_t tag, std::string_view name, std::string_view value) {
    return field(tag, name, text(value));
}

}  // namespace jaskar::ipp::testing
