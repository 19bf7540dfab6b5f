#include "decode_target.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "rules.wire.h"
#include "wire/codec.h"

namespace wire::fuzz {

namespace {

[[noreturn]] void broken(const char* what, const MessageInfo& info) {
    std::fprintf(stderr, "wire fuzz: %s for %s\n", what, info.name);
    std::abort();
}

template <class Record>
void round_trip(std::span<const std::uint8_t> input) {
    auto decoded = decode<Record>(input);
    if (!decoded) {
        if (decoded.error().to_string().empty()) broken("empty error text", message_info<Record>());
        return;
    }
    const auto bytes = encode_to_vector(*decoded);
    if (bytes.size() != encoded_len(*decoded))
        broken("encoded length differs from the bytes written", message_info<Record>());
    auto again = decode<Record>(bytes);
    if (!again) broken("own encoding does not decode", message_info<Record>());
    if (!(*again == *decoded)) broken("record changed through a round trip", message_info<Record>());
    if (encode_to_vector(*again) != bytes) broken("second encoding differs", message_info<Record>());
}

}  // namespace

void decode_target(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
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
