// The byte buffer of the IPC: frame payloads, encoded messages and byte-vector fields.
#pragma once

#include <cstdint>
#include <vector>

namespace zepipc {

using Bytes = std::vector<std::uint8_t>;

}  // namespace zepipc
