// The two data sets built into the program, as stored: raw DEFLATE streams of one MessagePack value
// each, generated at build time from resources/printers/ by tools/printer-assets/generate.py.
#pragma once

#include <cstdint>
#include <span>

namespace voskel::assets::builtin {

std::span<const std::uint8_t> printer_definitions();
std::span<const std::uint8_t> vendor_feature_map();

}  // namespace voskel::assets::builtin
