// libFuzzer entry of the decoder fuzz targets (make fuzz): WIRE_FUZZ_TARGET names the body.
#include <cstddef>
#include <cstdint>

#include "decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::fuzz::WIRE_FUZZ_TARGET(data, size);
    return 0;
}
