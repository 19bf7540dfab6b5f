// The render options of one job: what the document output asks of rendering.
//
// The print road fills one RenderOptions per job (from the job's ticket and the output port's printer
// configuration) and the render pipeline reads it. Everything here is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace voskel {

// Printer vendor; selects the printer definition and the vendor's feature table.
enum class Vendor : std::uint8_t {
    Other = 0,
    Quorvane = 1,
    Canon = 2,
    HP = 3,
    KonicaMinolta = 4,
    Kyocera = 5,
    Lexmark = 6,
    Vadid = 7,
    Sharp = 8,
    Xerox = 9,
    Brother = 10,
    Toshiba = 11,
    Fujifilm = 12,
    Epson = 13,
};

// The printer language that rendering produces.
enum class OutputType : std::uint8_t {
    Raw = 0,
    Postscript = 1,
    Pdf = 2,
    Pcl6 = 3,
    PwgRaster = 4,
    UrfRaster = 5,
    Pcl6Raster = 6,
};

// The member name ("Pcl6Raster").
std::string_view output_type_name(OutputType type) noexcept;

// Reads a member name, matched exactly (case-sensitive); any other text gives nothing.
std::optional<OutputType> parse_output_type(std::string_view name) noexcept;

// A printer model family within a vendor: the printer configuration's identifier and the model key.
struct PrinterFamily {
    std::int32_t value = 0;
    std::string name;

    friend bool operator==(const PrinterFamily&, const PrinterFamily&) = default;
};

enum class Duplex : std::uint8_t { Simplex = 0, Long = 1, Short = 2 };

enum class Orientation : std::uint8_t { Unspecified = 0, Portrait = 1, Landscape = 2 };

// Pages to print, both inclusive, counted from 1.
struct PageRange {
    std::uint32_t first = 1;
    std::uint32_t last = 1;

    friend bool operator==(const PageRange&, const PageRange&) = default;
};

// How pages are put on the target sheet; `width` and `height` (PDF units) only for Custom.
struct OutputPageSize {
    enum class Kind : std::uint8_t { Original, Upscale, Custom };

    Kind kind = Kind::Original;
    double width = 0;
    double height = 0;

    friend bool operator==(const OutputPageSize&, const OutputPageSize&) = default;
};

// The default value has every optional field unset, both maps empty and reverse_stitch false.
struct RenderOptions {
    Vendor vendor = Vendor::Other;
    OutputType output_type = OutputType::Raw;
    std::optional<PrinterFamily> family;
    bool reverse_stitch = false;  // finish in reverse order (booklets)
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
    // Further options, among them "converter" (the PostScript converter).
    std::unordered_map<std::string, std::string> extra_options;
    std::optional<std::string> job_tracking_id;
    std::unordered_map<std::string, std::string> pjl_options;

    friend bool operator==(const RenderOptions&, const RenderOptions&) = default;
};

}  // namespace voskel
