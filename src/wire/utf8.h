// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

bool is_valid_utf8(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace wire
