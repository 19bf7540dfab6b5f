// Time values of the domain records.
#pragma once

#include <compare>
#include <cstdint>

#include <boost/describe/class.hpp>

namespace domain {

namespace pb {
struct ROffsetDateTime;
}

// Milliseconds since 1970-01-01T00:00:00 UTC. On the wire the 64-bit field itself, copied unchanged.
struct UnixDateTime {
    std::int64_t millis = 0;

    // The system clock in whole milliseconds.
    static UnixDateTime now() noexcept;

    friend constexpr auto operator<=>(const UnixDateTime&, const UnixDateTime&) noexcept = default;
};
BOOST_DESCRIBE_STRUCT(UnixDateTime, (), (millis))

// An instant with the local zone's offset from UTC; on the wire the message ROffsetDateTime, both fields
// copied unchanged.
struct OffsetDateTime {
    std::int64_t instant = 0;              // milliseconds since the Unix epoch (UTC)
    std::int32_t zone_offset_in_secs = 0;  // offset of the local zone from UTC

    // The system clock with the local zone's offset at that instant.
    static OffsetDateTime now() noexcept;

    static OffsetDateTime from_wire(const pb::ROffsetDateTime& wire) noexcept;
    pb::ROffsetDateTime to_wire() const;  // #include "com/kls/trqng/domain/accounts.wire.h" to use it

    friend constexpr auto operator<=>(const OffsetDateTime&, const OffsetDateTime&) noexcept = default;
};
BOOST_DESCRIBE_STRUCT(OffsetDateTime, (), (instant, zone_offset_in_secs))

}  // namespace domain
