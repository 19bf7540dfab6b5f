#include "commons/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

#include "commons/hex.h"

namespace commons {
namespace {

// 32 digits, optionally with hyphens exactly at the 8-4-4-4-12 group boundaries.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) noexcept {
    Uuid::Bytes bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        if (hyphenated && (i == 8 || i == 12 || i == 16 || i == 20)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        int v = hex::value_of(text[pos++]);
        if (v < 0) return std::nullopt;
        bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : bytes[i / 2] | v);
    }
    return Uuid(bytes);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == 36) return parse_digits(text, true);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
    if (text.size() == kUrn.size() + 36 && text.starts_with(kUrn)) return parse_digits(text.substr(kUrn.size()), true);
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
