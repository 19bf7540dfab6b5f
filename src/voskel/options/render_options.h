// The render records: what the document output asks of rendering, and what rendering's own steps hand
// each other.
//
// The print road fills one RenderOptions per job (from the job's ticket and the output port's printer
// configuration) and the render pipeline reads it; the job formatter resolves it into PcdOptions, which
// the rest of the pipeline works from; the page filters take ProcessParams or BookletParams and report
// PdfInfo. Everything here is a plain value; debug_text.h gives each its log text, render_error.h the
// errors of every rendering step.
//
// Vendor and OutputType also key the built-in printer definitions and the vendor feature map
// (voskel/assets): a definition names them by their member names, the feature map by their keys.
//
//     vendor_key(Vendor::KonicaMinolta)          // "km", the vendor's table in the feature map
//     output_type_key(OutputType::PwgRaster)     // "pwg"
//     is_compatible(OutputType::Pdf, OutputType::Pcl6Raster)   // true: a PDF printer takes PCL XL raster jobs
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "domain/model/printer_vendor.h"

namespace voskel {

// Printer vendor; selects the printer definition and the vendor's feature table. The domain's enum, which
// names the vendor of an output port: one numbering for both.
using Vendor = domain::PrinterVendor;
inline constexpr std::size_t kVendorCount = domain::kPrinterVendorCount;

// The printer language that rendering produces.
enum class OutputType : std::uint8_t {
    Raw = 0,  // the job's data passes unchanged
    Postscript = 1,
    Pdf = 2,
    Pcl6 = 3,  // PCL XL
    PwgRaster = 4,
    UrfRaster = 5,
    Pcl6Raster = 6,  // PCL XL raster
};
BOOST_DESCRIBE_ENUM(OutputType, Raw, Postscript, Pdf, Pcl6, PwgRaster, UrfRaster, Pcl6Raster)
inline constexpr std::size_t kOutputTypeCount = 7;

// The member names ("KonicaMinolta", "Pcl6Raster"), as the printer definitions spell them.
std::string_view vendor_name(Vendor vendor) noexcept;
std::string_view output_type_name(OutputType type) noexcept;

// Read a member name, matched exactly (case-sensitive); any other text gives nothing.
std::optional<Vendor> parse_vendor(std::string_view name) noexcept;
std::optional<OutputType> parse_output_type(std::string_view name) noexcept;

// The lower-case keys: a vendor's names its table in the vendor feature map ("trq", "km", "hp" ...);
// an output type's names an output-language table inside a vendor table ("postscript", "pwg" ...).
std::string_view vendor_key(Vendor vendor) noexcept;
std::string_view output_type_key(OutputType type) noexcept;

// Whether a printer definition of output type `definition` serves a job asking for `requested`: the
// two are equal, or one is Pdf and the other Pcl6Raster.
bool is_compatible(OutputType definition, OutputType requested) noexcept;

// A printer model family within a vendor: the printer configuration's identifier and the model key
// ("versalink"), which picks model tables of the vendor feature map.
struct PrinterFamily {
    std::int32_t value = 0;
    std::string name;

    PrinterFamily() = default;
    PrinterFamily(std::int32_t value, std::string_view name) : value(value), name(name) {}

    friend bool operator==(const PrinterFamily&, const PrinterFamily&) = default;
};
BOOST_DESCRIBE_STRUCT(PrinterFamily, (), (value, name))

enum class Duplex : std::uint8_t { Simplex = 0, Long = 1, Short = 2 };
BOOST_DESCRIBE_ENUM(Duplex, Simplex, Long, Short)

enum class Orientation : std::uint8_t { Unspecified = 0, Portrait = 1, Landscape = 2 };
BOOST_DESCRIBE_ENUM(Orientation, Unspecified, Portrait, Landscape)

// Quarter turns of a page: 0, 90, 180 and 270 degrees.
enum class Rotation : std::uint8_t { Rot0 = 0, Rot90 = 1, Rot180 = 2, Rot270 = 3 };
BOOST_DESCRIBE_ENUM(Rotation, Rot0, Rot90, Rot180, Rot270)

// Who collates copies: nobody, the printer, or the pipeline (which repeats the document itself and
// sends the printer one copy).
enum class Collation : std::uint8_t { Uncollated = 0, HardwareCollated = 1, SoftwareCollated = 2 };
BOOST_DESCRIBE_ENUM(Collation, Uncollated, HardwareCollated, SoftwareCollated)

// Pages to print, both inclusive, counted from 1.
struct PageRange {
    std::uint32_t first = 1;
    std::uint32_t last = 1;

    // The last page a job can name; also the last page of a range that names none.
    static constexpr std::uint32_t kLastPage = 9999;

    // The range of a job that names a first or a last page (nothing when it names neither): the first
    // page when it is 2 or more, else 1; the last page when it is below 9999, else 9999.
    static std::optional<PageRange> for_job(std::optional<std::int64_t> first, std::optional<std::int64_t> last);

    friend bool operator==(const PageRange&, const PageRange&) = default;
};
BOOST_DESCRIBE_STRUCT(PageRange, (), (first, last))

// How pages are put on the target sheet: keep each page's size, scale pages up to the sheet, or a
// custom sheet of `width` by `height` (PDF units; only for Custom).
struct OutputPageSize {
    enum class Kind : std::uint8_t { Original, Upscale, Custom };

    Kind kind = Kind::Original;
    double width = 0;
    double height = 0;

    static OutputPageSize custom(double width, double height) { return {Kind::Custom, width, height}; }

    friend bool operator==(const OutputPageSize&, const OutputPageSize&) = default;
};

// The default value has every optional field unset, both maps empty and reverse_stitch false.
struct RenderOptions {
    Vendor vendor = Vendor::Other;
    OutputType output_type = OutputType::Raw;
    std::optional<PrinterFamily> family;
    bool reverse_stitch = false;  // booklet parameter, passed on to BookletParams
    std::optional<std::uint32_t> copies;
    std::optional<bool> grayscale;
    std::optional<bool> collate;
    std::optional<bool> booklet;
    std::optional<Duplex> duplex;
    std::optional<PageRange> page_range;
    std::optional<std::uint32_t> dpi;
    std::optional<bool> parallel;
    std::optional<double> scale;
    std::optional<OutputPageSize> output_page_size;
    std::optional<Orientation> output_orientation;
    // Further options, among them "converter" (the PostScript converter: "xpdf2", "xpdf", "xpdf3", "gs").
    std::unordered_map<std::string, std::string> extra_options;
    std::optional<std::string> job_tracking_id;
    std::unordered_map<std::string, std::string> pjl_options;

    friend bool operator==(const RenderOptions&, const RenderOptions&) = default;
};
BOOST_DESCRIBE_STRUCT(RenderOptions, (),
                      (vendor, output_type, family, reverse_stitch, copies, grayscale, collate, booklet, duplex,
                       page_range, dpi, parallel, scale, output_page_size, output_orientation, extra_options,
                       job_tracking_id, pjl_options))

// The settings the job formatter resolves from RenderOptions and the job's own ticket, which the rest of
// the pipeline works from.
struct PcdOptions {
    // The chosen choice per printer-definition option (the option's name lower-cased to the choice),
    // plus "converter".
    std::unordered_map<std::string, std::string> options;
    bool booklet_layout = false;
    bool reverse_signature = false;
    bool grayscale = false;
    Collation collation = Collation::Uncollated;
    std::uint32_t copies = 1;
    Duplex duplex = Duplex::Simplex;
    std::optional<std::uint32_t> input_tray;
    std::optional<PageRange> page_range;
    std::optional<std::uint32_t> dpi;
    std::optional<Rotation> rotation;
    std::optional<bool> parallel;
    std::optional<double> scale;
    std::optional<OutputPageSize> output_page_size;
    bool fit_plot = false;  // scale each page to fit its place on the sheet, down or up
    std::optional<std::string> job_tracking_id;
    std::unordered_map<std::string, std::string> pjl_options;  // written as "@PJL SET" lines

    friend bool operator==(const PcdOptions&, const PcdOptions&) = default;
};
BOOST_DESCRIBE_STRUCT(PcdOptions, (),
                      (options, booklet_layout, reverse_signature, grayscale, collation, copies, duplex, input_tray,
                       page_range, dpi, rotation, parallel, scale, output_page_size, fit_plot, job_tracking_id,
                       pjl_options))

// Input of the page processing pass.
struct ProcessParams {
    Rotation rotation = Rotation::Rot0;
    Duplex duplex = Duplex::Simplex;
    std::int32_t collated_copies = 0;  // times the document is repeated; 0 when the printer collates
    std::optional<double> scale;
    std::optional<OutputPageSize> output_page_size;
    bool fit_plot = false;

    friend bool operator==(const ProcessParams&, const ProcessParams&) = default;
};
BOOST_DESCRIBE_STRUCT(ProcessParams, (), (rotation, duplex, collated_copies, scale, output_page_size, fit_plot))

// Input of the booklet composition.
struct BookletParams {
    bool reverse_stitch = false;
    bool reverse_signature = false;
    bool upscale = false;
    std::optional<double> scale;

    friend bool operator==(const BookletParams&, const BookletParams&) = default;
};
BOOST_DESCRIBE_STRUCT(BookletParams, (), (reverse_stitch, reverse_signature, upscale, scale))

// Page facts of a PDF: the first page's orientation and size (PDF units), and the page count.
struct PdfInfo {
    Orientation orientation = Orientation::Unspecified;
    float width = 0;
    float height = 0;
    std::uint32_t num_pages = 0;

    friend bool operator==(const PdfInfo&, const PdfInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(PdfInfo, (), (orientation, width, height, num_pages))

}  // namespace voskel
