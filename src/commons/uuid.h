// UUIDs: 16 bytes, written as 36 lower-case hyphenated characters, read leniently.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace commons {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all bytes zero).
    constexpr Uuid() noexcept = default;
    constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // Accepts, in upper or lower case: 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, the
    // hyphenated form in braces, and the hyphenated form behind "urn:uuid:". Anything else (the empty
    // text included) does not parse.
    static std::optional<Uuid> parse(std::string_view text) noexcept;

    // A random (version 4, RFC 4122 variant) UUID from the kernel's random source.
    static Uuid new_v4();

    static constexpr Uuid nil() noexcept { return Uuid(); }

    // "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
    std::string to_string() const;
    // The same 36 characters in place, for a writer that needs no string of its own.
    using Text = std::array<char, 36>;
    Text text() const noexcept;

    constexpr bool is_nil() const noexcept {
        for (auto b : bytes_)
            if (b != 0) return false;
        return true;
    }
    constexpr const Bytes& bytes() const noexcept { return bytes_; }

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) noexcept = default;

private:
    Bytes bytes_{};
};

}  // namespace commons

template <>
struct std::hash<commons::Uuid> {
    std::size_t operator()(const commons::Uuid& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes())
            h = (h ^ b) * 1099511628211ull;
        return h;
    }
};

template <>
struct fmt::formatter<commons::Uuid> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const commons::Uuid& u, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(u.to_string(), ctx);
    }
};
