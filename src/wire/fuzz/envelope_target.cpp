#include <cstdio>
#include <cstdlib>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "decode_target.h"
#include "domain/model/remoting.h"
#include "round_trip.h"

namespace wire::fuzz {
namespace {

[[noreturn]] void differs(const char* what) {
    std::fprintf(stderr, "envelope fuzz: %s\n", what);
    std::abort();
}

// The channel reads an envelope without its wire record: it must read what the record's decode and its
// conversion read, and fail where they fail, with the same error. The one difference allowed: the direct read
// charges no UUID text or content block that it does not hold, so where the record's decode runs out of its
// allowance the direct read may read on.
void same_as_the_record(std::span<const std::uint8_t> input) {
    auto record = decode<domain::pb::REnvelope>(input);
    domain::Envelope direct;
    auto read = domain::decode_envelope_into(input, direct);
    if (!record) {
        if (record.error().description() == "allocation limit exceeded") return;
        if (read) differs("the direct read accepts what the record's decode refuses");
        if (!(read.error() == record.error())) differs("the errors differ");
        return;
    }
    if (!read) differs("the direct read refuses what the record's decode accepts");
    if (!(direct == domain::Envelope::from_wire(std::move(*record)))) differs("the envelopes differ");
}

}  // namespace

void envelope_target(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    round_trip<domain::pb::REnvelope>(input);
    same_as_the_record(input);
}

}  // namespace wire::fuzz
