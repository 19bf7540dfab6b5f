/*
 * Reads an output port's printer settings and turns their numeric codes into what delivery and
 * rendering need. The output type and the model family are looked up in constant tables whose
 * positions are the codes, so reordering an entry changes the meaning of stored records. apply_to
 * gathers the rendering results into the options.
 */
#include "domain/json/printer_config.h"

#include <array>

#include "commons/json/described.h"

namespace domain::json {
namespace {

constexpr std::string_view kXpdf2 = "xpdf2";

using voskel::OutputType;

// Indexed by the output-type code.
constexpr std::array<PrinterConfig::RenderLanguage, 9> kRenderLanguages = {{
    {OutputType::Raw, std::nullopt},
    {OutputType::Pdf, std::nullopt},
    {OutputType::Postscript, kXpdf2},
    {OutputType::Pcl6, std::nullopt},
    {OutputType::Postscript, std::nullopt},
    {OutputType::Postscript, kXpdf2},
    {OutputType::PwgRaster, std::nullopt},
    {OutputType::UrfRaster, std::nullopt},
    {OutputType::Pcl6Raster, std::nullopt},
}};

// The position is the modelFamily code, counted separately for each vendor: code 1 is "altalink"
// here and "sop" for Vadid.
constexpr std::array<std::string_view, 3> kXeroxFamilies = {"workcentre", "altalink", "versalink"};
constexpr std::array<std::string_view, 2> kVadidFamilies = {"sdkj", "sop"};

}  // namespace

commons::json::ReadResult<PrinterConfig> PrinterConfig::read(std::string_view text) {
    return commons::json::read<PrinterConfig>(text);
}

std::optional<PrinterConfig> PrinterConfig::read_opt(std::string_view text) {
    auto read = PrinterConfig::read(text);
    if (!read) return std::nullopt;
    return std::move(read).value();
}

std::optional<std::string> PrinterConfig::delivery_target(std::string_view port_address) const {
    switch (protocol) {
        case 0: return "socket://" + std::string(port_address);
        case 1: return print_url;
        default: return std::nullopt;  // 2 and 3 name no target the service derives
    }
}

PrinterConfig::RenderLanguage PrinterConfig::render_language() const {
    // A record that was read holds a listed code; anything else renders raw.
    return output_type < kRenderLanguages.size() ? kRenderLanguages[output_type]
                                                 : RenderLanguage{OutputType::Raw, std::nullopt};
}

std::optional<voskel::PrinterFamily> PrinterConfig::printer_family(voskel::Vendor vendor) const {
    // Reading accepts any signed 32-bit modelFamily, so negative codes do reach this point; they
    // are turned away before the conversion to an unsigned index.
    if (!model_family || *model_family < 0) return std::nullopt;
    auto code = static_cast<std::size_t>(*model_family);
    // The family keeps the numeric code beside the name.
    if (vendor == voskel::Vendor::Xerox && code < kXeroxFamilies.size())
        return voskel::PrinterFamily{*model_family, std::string(kXeroxFamilies[code])};
    if (vendor == voskel::Vendor::Vadid && code < kVadidFamilies.size())
        return voskel::PrinterFamily{*model_family, std::string(kVadidFamilies[code])};
    return std::nullopt;
}

void PrinterConfig::apply_to(voskel::RenderOptions& options) const {
    const auto language = render_language();
    options.output_type = language.output_type;
    // Written only when the language names a converter; otherwise extra_options is left as it was.
    if (language.converter) options.extra_options.insert_or_assign("converter", std::string(*language.converter));
    options.reverse_stitch = reverse_finisher;
    // The vendor must already be set in the options. The assignment is unconditional, so a family
    // set earlier is cleared when this record gives none.
    options.family = printer_family(options.vendor);
}

}  // namespace domain::json
