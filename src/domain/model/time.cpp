/*
 * Takes the current time for both time types from one clock helper, so they agree on whole
 * milliseconds, and copies the offset-carrying type to and from its wire message.
 */
#include "domain/model/time.h"

#include <chrono>
#include <ctime>

#include "com/kls/trqng/domain/accounts.wire.h"

namespace domain {
namespace {

std::int64_t millis_now() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

UnixDateTime UnixDateTime::now() noexcept {
    return UnixDateTime{millis_now()};
}

OffsetDateTime OffsetDateTime::now() noexcept {
    // The clock is read once; the offset below is worked out from this same value, not from a
    // second reading.
    const std::int64_t instant = millis_now();
    // The offset of the instant itself, so a record made across a daylight-saving change is consistent.
    std::time_t seconds = static_cast<std::time_t>(instant / 1000);
    std::tm local{};
    std::int32_t offset = 0;
    // A null result leaves the offset at 0, so the instant is then reported as UTC. Otherwise
    // tm_gmtoff counts seconds east of UTC, for example 3600 for UTC+1.
    if (::localtime_r(&seconds, &local) != nullptr) offset = static_cast<std::int32_t>(local.tm_gmtoff);
    return OffsetDateTime{instant, offset};
}

OffsetDateTime OffsetDateTime::from_wire(const pb::ROffsetDateTime& wire) noexcept {
    return OffsetDateTime{wire.instant, wire.zone_offset_in_secs};
}

pb::ROffsetDateTime OffsetDateTime::to_wire() const {
    pb::ROffsetDateTime wire;
    wire.instant = instant;
    wire.zone_offset_in_secs = zone_offset_in_secs;
    return wire;
}

}  // namespace domain
