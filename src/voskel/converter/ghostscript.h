// What a conversion takes from the job's resolved settings, and the Ghostscript command lines of the
// three Ghostscript conversions (PCL XL, PDF, PostScript).
//
//     const auto settings = converter::ConversionSettings::from(pcd, gs_parameters);
//     auto args = converter::pcl6_arguments(settings, work.new_path(), source);
//     VORTA_TRY(util::run_command(gs, args));
//
// Ghostscript runs with -dSAFER (it reads documents from any user); the files are passed as absolute
// paths, so that no name of a job is ever read as an option or as one of Ghostscript's special files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voskel/options/render_options.h"

namespace voskel::converter {

struct ConversionSettings {
    std::optional<std::uint32_t> copies;  // only when 2 or more
    Collation collation = Collation::Uncollated;
    bool grayscale = false;
    std::optional<PageRange> page_range;
    // The definition's Ghostscript option commands that the job yields, by option name: space-separated
    // name=value device parameters.
    std::map<std::string, std::string> parameters;

    static ConversionSettings from(const PcdOptions& options, std::map<std::string, std::string> parameters);
};

// The Ghostscript output device of a PDF or PostScript conversion.
enum class GhostscriptDevice { PdfWrite, Ps2Write };
std::string_view device_name(GhostscriptDevice device);  // "pdfwrite", "ps2write"

// PCL XL: the fixed switches, "-dNumCopies=" for uncollated copies, the page range, "pxlmono" in gray
// else "pxlcolor", each word of each parameter as "-d" + word, the output file and the source.
std::vector<std::string> pcl6_arguments(const ConversionSettings& settings, const std::filesystem::path& output,
                                        const std::filesystem::path& source);

// PDF or PostScript: the fixed switches with the device, the two gray switches, the page range, the
// output file and the source. No copies and no parameters on this road.
std::vector<std::string> pdf_ps_arguments(GhostscriptDevice device, const ConversionSettings& settings,
                                          const std::filesystem::path& output, const std::filesystem::path& source);

// The switches that turn a PDF or PostScript conversion to gray.
inline constexpr std::string_view kGrayArguments[] = {"-sColorConversionStrategy=Gray",
                                                      "-dProcessColorModel=/DeviceGray"};

}  // namespace voskel::converter
