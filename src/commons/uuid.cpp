#include "commons/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

#include "commons/hex.h"

namespace commons {
namespace {

// Each byte's value as a hex digit; 0x10 for a byte that is not one.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        const int v = hex::value_of(static_cast<char>(c));
        values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v < 0 ? 0x10 : v);
    }
    return values;
}();

// 32 digits, with hyphens exactly at the 8-4-4-4-12 group boundaries or with none. Faults are gathered rather
// than branched on: every UUID a frame carries is parsed, and most parse.
template <bool Hyphenated>
std::optional<Uuid> parse_digits(std::string_view text) noexcept {
    Uuid::Bytes bytes{};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned faults = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (Hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) faults |= static_cast<unsigned>(*p++ != '-');
        const unsigned high = kDigitValues[p[0]];
        const unsigned low = kDigitValues[p[1]];
        p += 2;
        faults |= (high | low) & 0x10;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (faults != 0) return std::nullopt;
    return Uuid(bytes);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == 32) return parse_digits<false>(text);
    if (text.size() == 36) return parse_digits<true>(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits<true>(text.substr(1, 36));
    if (text.size() == kUrn.size() + 36 && text.starts_with(kUrn)) return parse_digits<true>(text.substr(kUrn.size()));
    return std::nullopt;
}

Uuid Uuid::new_v4() {
    Bytes bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source (very old kernel or seccomp): fall back to the library's device.
            std::random_device device;
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(device());
            break;
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

Uuid::Text Uuid::text() const noexcept {
    Text out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[n++] = '-';
        out[n++] = hex::digit(bytes_[i] >> 4);
        out[n++] = hex::digit(bytes_[i]);
    }
    return out;
}

std::string Uuid::to_string() const {
    const Text t = text();
    return std::string(t.data(), t.size());
}

}  // namespace commons
