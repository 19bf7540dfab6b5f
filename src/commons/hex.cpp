/*
 * Converts between bytes and digit pairs, relying on the header's append and value_of for single
 * digits.
 */
#include "commons/hex.h"

namespace commons::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes)
        append(out, b);
    return out;
}

bool decode(std::string_view text, std::span<std::uint8_t> out) noexcept {
    // Checked first, so the indexing below stays inside the text.
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = value_of(text[2 * i]);
        const int low = value_of(text[2 * i + 1]);
        // Bytes decoded before a bad pair stay written in `out`.
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace commons::hex
