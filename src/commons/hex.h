// Hexadecimal digits: the one table of them, for key texts, UUID texts, escapes and byte dumps.
//
//     commons::hex::encode(bytes)              // "00ff10": two lower-case digits a byte
//     commons::hex::decode(text, key_bytes)    // exactly two digits a byte, either case
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace commons::hex {

inline constexpr std::string_view kLowerDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperDigits = "0123456789ABCDEF";

// The digit of a value 0 to 15.
constexpr char digit(unsigned value, bool upper = false) noexcept {
    return (upper ? kUpperDigits : kLowerDigits)[value & 0x0F];
}

// The value of a digit of either case, -1 for any other character.
constexpr int value_of(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the two digits of a byte.
inline void append(std::string& out, std::uint8_t byte, bool upper = false) {
    out.push_back(digit(byte >> 4, upper));
    out.push_back(digit(byte, upper));
}

// Two lower-case digits a byte, nothing between them.
std::string encode(std::span<const std::uint8_t> bytes);

// Fills `out` from exactly 2 * out.size() digits of either case; false, with `out` unspecified, for any
// other text.
bool decode(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace commons::hex
