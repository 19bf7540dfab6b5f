// Byte strings written as hexadecimal in the unit tests of every module. Header-only and included by tests
// alone.
//
//     from_hex("81 ad 'DeleteSession' 91 05")   // digits in pairs, white space ignored, 'quoted' text as its bytes
//     to_hex(bytes)                             // "81ad44..."
//     to_spaced_hex(bytes)                      // "81 ad 44 ..."
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/hex.h"

namespace commons::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view text) {
    const auto malformed = [&] {
        // A broken literal is the test's own fault: stop at once rather than compare the wrong bytes.
        std::fprintf(stderr, "malformed hex text: %.*s\n", static_cast<int>(text.size()), text.data());
        std::abort();
    };
    std::vector<std::uint8_t> out;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\t') continue;
        if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            if (high >= 0 || end == std::string_view::npos) malformed();
            for (char t : text.substr(i + 1, end - i - 1))
                out.push_back(static_cast<std::uint8_t>(t));
            i = end;
            continue;
        }
        const int digit = hex::value_of(c);
        if (digit < 0) malformed();
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) malformed();
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    return hex::encode(bytes);
}

inline std::string to_spaced_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out.push_back(' ');
        hex::append(out, b);
    }
    return out;
}

}  // namespace commons::testing
