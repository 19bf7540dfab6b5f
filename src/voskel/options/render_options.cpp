#include "voskel/options/render_options.h"

#include <array>

namespace voskel {
namespace {

// Indexed by the member's value.
constexpr std::array<std::string_view, 7> kOutputTypeNames = {
    "Raw", "Postscript", "Pdf", "Pcl6", "PwgRaster", "UrfRaster", "Pcl6Raster",
};

}  // namespace

std::string_view output_type_name(OutputType type) noexcept {
    auto index = static_cast<std::size_t>(type);
    return index < kOutputTypeNames.size() ? kOutputTypeNames[index] : std::string_view("?");
}

std::optional<OutputType> parse_output_type(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kOutputTypeNames.size(); ++i)
        if (kOutputTypeNames[i] == name) return static_cast<OutputType>(i);
    return std::nullopt;
}

}  // namespace voskel
