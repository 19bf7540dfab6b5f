// The properties the decoder fuzz targets check on every input, for any record type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "wire/codec.h"
#include "wire/debug_text.h"

namespace wire::fuzz {

[[noreturn]] inline void broken(const char* what, const MessageInfo& info) {
    std::fprintf(stderr, "wire fuzz: %s for %s\n", what, info.name);
    std::abort();
}

// Decodes input as a Record. A failure must come with a text. A record must have a debug text,
// encode to exactly its encoded length without a fault, decode from its own encoding to an equal
// record, and encode that record to the same bytes. A broken property aborts.
template <class Record>
void round_trip(std::span<const std::uint8_t> input) {
    const MessageInfo& info = message_info<Record>();
    auto decoded = decode<Record>(input);
    if (!decoded) {
        if (decoded.error().to_string().empty()) broken("empty error text", info);
        return;
    }
    if (debug::to_string(*decoded).empty()) broken("empty debug text", info);
    auto bytes = encode(*decoded);
    if (!bytes) broken("the record does not encode", info);
    if (bytes->size() != encoded_len(*decoded)) broken("encoded length differs from the bytes written", info);
    auto again = decode<Record>(*bytes);
    if (!again) broken("own encoding does not decode", info);
    if (!(*again == *decoded)) broken("record changed through a round trip", info);
    if (encode_to_vector(*again) != *bytes) broken("second encoding differs", info);
}

}  // namespace wire::fuzz
