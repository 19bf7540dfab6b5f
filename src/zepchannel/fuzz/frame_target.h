// The frame reader's fuzz target, shared by the libFuzzer program (make fuzz-frames) and the corpus replay
// of the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepchannel::fuzz {

// Feeds data after its first byte to a FrameReader in pieces of the size the first byte picks, and checks
// every frame it yields: the prefix is within the limit, and a payload that decodes re-encodes into a frame
// that decodes to the same envelope.
void frame_target(const std::uint8_t* data, std::size_t size);

}  // namespace zepchannel::fuzz
