// The body of the IPP decoder's fuzz target, shared by the libFuzzer program and the unit test that replays
// the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jaskar::ipp::fuzz {

// Decodes the input; whatever decodes must encode, and decode again to the same message. Aborts otherwise.
void decode_target(const std::uint8_t* data, std::size_t size);

}  // namespace jaskar::ipp::fuzz
