// The decoder fuzz target's body, shared by the libFuzzer program and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire::fuzz {

// Decodes data as one of the test schema's messages (chosen by the first byte) and, when that
// succeeds, checks that the record re-encodes to exactly its encoded length and decodes back to an
// equal record. A broken property aborts.
void decode_target(const std::uint8_t* data, std::size_t size);

}  // namespace wire::fuzz
