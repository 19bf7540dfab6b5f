#include "zepipc/model/utf8.h"

#include <fmt/format.h>

namespace zepipc::model {

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;  // range of the second byte, which rules out overlong forms and surrogates
        std::uint8_t high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return fmt::format("invalid byte sequence at offset {}", i);
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= n) return fmt::format("incomplete byte sequence at offset {}", i);
            const std::uint8_t c = bytes[i + k];
            const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
            if (!ok) return fmt::format("invalid byte sequence at offset {}", i);
        }
        i += length;
    }
    return std::nullopt;
}

}  // namespace zepipc::model
