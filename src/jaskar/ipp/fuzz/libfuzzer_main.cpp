// libFuzzer entry of the IPP decoder's fuzz target (make fuzz-ipp).
#include <cstddef>
#include <cstdint>

#include "jaskar/ipp/fuzz/decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jaskar::ipp::fuzz::decode_target(data, size);
    return 0;
}
