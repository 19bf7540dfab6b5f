// The decoder fuzz targets' bodies, shared by the libFuzzer programs and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire::fuzz {

// Decodes data as one of the test schema's messages (chosen by the first byte) and checks the
// properties of round_trip.h on it.
void decode_target(const std::uint8_t* data, std::size_t size);

// Decodes data as the channel envelope of the domain schema (REnvelope, which reaches every message
// the server sends) and checks the properties of round_trip.h on it.
void envelope_target(const std::uint8_t* data, std::size_t size);

}  // namespace wire::fuzz
