// The DER bytes of the trust anchors the build embeds (generated from VORTA_CHANNEL_TRUST_ANCHORS).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zepchannel {

std::vector<std::span<const std::uint8_t>> embedded_trust_anchors();

}  // namespace zepchannel
