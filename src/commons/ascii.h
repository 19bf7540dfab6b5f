// ASCII case folding for comparisons and key names with fixed ASCII words (level names, port types, vendor keys, DNS
// names). Only A to Z change: the one non-ASCII code point whose full lower case is ASCII, the Kelvin
// sign, matters only where a word holds a "k"; the callers that compare against such words say so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace commons {

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// Whether `text` with its ASCII capitals lowered equals `lowered`.
constexpr bool ascii_equals_lowered(std::string_view text, std::string_view lowered) noexcept {
    if (text.size() != lowered.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != lowered[i]) return false;
    return true;
}

// Whether the two texts are equal but for the case of their ASCII letters.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace commons
