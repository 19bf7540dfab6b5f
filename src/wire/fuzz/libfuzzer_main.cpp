// libFuzzer entry of the decoder fuzz target (make fuzz).
#include <cstddef>
#include <cstdint>

#include "decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::fuzz::decode_target(data, size);
    return 0;
}
