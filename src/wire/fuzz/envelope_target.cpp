#include "com/kls/trqng/domain/remoting.wire.h"
#include "decode_target.h"
#include "round_trip.h"

namespace wire::fuzz {

void envelope_target(const std::uint8_t* data, std::size_t size) {
    round_trip<domain::pb::REnvelope>(std::span<const std::uint8_t>(data, size));
}

}  // namespace wire::fuzz
