// libFuzzer entry of the frame reader (make fuzz-frames).
#include <cstddef>
#include <cstdint>

#include "frame_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zepchannel::fuzz::frame_target(data, size);
    return 0;
}
