/*
 * Turns one fuzz input into a round trip of one test schema record, so that a single corpus covers
 * all the types listed here.
 */
#include "decode_target.h"

#include "round_trip.h"
#include "rules.wire.h"

namespace wire::fuzz {

void decode_target(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no type to choose, and size - 1 would wrap around.
    if (size == 0) return;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    // The divisor must match the number of branches; a byte of 25, for example, gives 3 and
    // selects Choice.
    switch (data[0] % 11) {
        case 0: round_trip<testschema::RServerHello>(input); break;
        case 1: round_trip<testschema::Scalars>(input); break;
        case 2: round_trip<testschema::Nested>(input); break;
        case 3: round_trip<testschema::Choice>(input); break;
        case 4: round_trip<testschema::Interleaved>(input); break;
        case 5: round_trip<testschema::Maps>(input); break;
        case 6: round_trip<testschema::Tree>(input); break;
        case 7: round_trip<testschema::Chain>(input); break;
        case 8: round_trip<testschema::Envelope>(input); break;
        case 9: round_trip<testschema::Status>(input); break;
        default: round_trip<testschema::Batch>(input); break;
    }
}

}  // namespace wire::fuzz
