#include "voskel/options/render_options.h"

#include <gtest/gtest.h>

namespace voskel {
namespace {

TEST(OutputType, NamesReadBackExactly) {
    const std::pair<OutputType, std::string_view> members[] = {
        {OutputType::Raw, "Raw"},
        {OutputType::Postscript, "Postscript"},
        {OutputType::Pdf, "Pdf"},
        {OutputType::Pcl6, "Pcl6"},
        {OutputType::PwgRaster, "PwgRaster"},
        {OutputType::UrfRaster, "UrfRaster"},
        {OutputType::Pcl6Raster, "Pcl6Raster"},
    };
    for (auto [type, name] : members) {
        EXPECT_EQ(output_type_name(type), name);
        EXPECT_EQ(parse_output_type(name), type) << name;
    }
    for (std::string_view other : {"", "raw", "PDF", "Pcl6 ", "Postscript3", "pwg"})
        EXPECT_FALSE(parse_output_type(other).has_value()) << "'" << other << "'";
}

}  // namespace
}  // namespace voskel
