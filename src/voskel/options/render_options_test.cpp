/*
 * Pins the numbers, names, keys and texts of the render records, which other data spells out
 * literally. Most cases are tables: each row holds a value and the exact text or result expected
 * of it, and a loop runs the conversions over the rows. Names are checked in both directions, from
 * value to text and back, together with near misses that must not parse. The last tests cover the
 * user-facing text of errors and the debug text of records.
 */
#include "voskel/options/render_options.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "voskel/options/debug_text.h"
#include "voskel/options/render_error.h"

namespace voskel {
namespace {

// The expected numbers are written out rather than taken from the enum, so a reordered or
// renumbered member fails here. That matters because vendor_key uses the number as a table index.
TEST(Vendor, ValuesNamesAndKeys) {
    struct Case {
        Vendor vendor;
        int value;
        std::string_view name;
        std::string_view key;
    };
    const Case cases[] = {
        {Vendor::Other, 0, "Other", "other"},
        {Vendor::Quorvane, 1, "Quorvane", "trq"},
        {Vendor::Canon, 2, "Canon", "canon"},
        {Vendor::HP, 3, "HP", "hp"},
        {Vendor::KonicaMinolta, 4, "KonicaMinolta", "km"},
        {Vendor::Kyocera, 5, "Kyocera", "kyocera"},
        {Vendor::Lexmark, 6, "Lexmark", "lexmark"},
        {Vendor::Vadid, 7, "Vadid", "vadid"},
        {Vendor::Sharp, 8, "Sharp", "sharp"},
        {Vendor::Xerox, 9, "Xerox", "xerox"},
        {Vendor::Brother, 10, "Brother", "brother"},
        {Vendor::Toshiba, 11, "Toshiba", "toshiba"},
        {Vendor::Fujifilm, 12, "Fujifilm", "fujifilm"},
        {Vendor::Epson, 13, "Epson", "epson"},
    };
    // An assertion on the row count makes a new vendor fail until it gets a row here; the loop
    // alone would pass over it silently.
    ASSERT_EQ(std::size(cases), kVendorCount);
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.vendor), c.value) << c.name;
        EXPECT_EQ(vendor_name(c.vendor), c.name);
        EXPECT_EQ(vendor_key(c.vendor), c.key);
        EXPECT_EQ(parse_vendor(c.name), c.vendor) << c.name;
        // The debug text of a vendor is its member name, not its key: "KonicaMinolta", not "km".
        EXPECT_EQ(debug_string(c.vendor), c.name);
    }
    using namespace std::string_view_literals;
    // The sv literals keep the NUL in "Toshiba\0" as an eighth character, which a plain string
    // literal would lose on conversion to a view. The other near misses cover the empty text,
    // wrong case, an inner or trailing space and one letter too many.
    for (std::string_view other : {""sv, "hp"sv, "Hp"sv, "Konica Minolta"sv, "Other "sv, "Toshiba\0"sv, "Fujifilmm"sv})
        EXPECT_FALSE(parse_vendor(other).has_value()) << "'" << other << "'";
}

TEST(OutputType, ValuesNamesAndKeys) {
    struct Case {
        OutputType type;
        std::string_view name;
        std::string_view key;
    };
    const Case cases[] = {
        {OutputType::Raw, "Raw", "raw"},
        {OutputType::Postscript, "Postscript", "postscript"},
        {OutputType::Pdf, "Pdf", "pdf"},
        {OutputType::Pcl6, "Pcl6", "pcl6"},
        {OutputType::PwgRaster, "PwgRaster", "pwg"},
        {OutputType::UrfRaster, "UrfRaster", "urf"},
        {OutputType::Pcl6Raster, "Pcl6Raster", "pcl6raster"},
    };
    ASSERT_EQ(std::size(cases), kOutputTypeCount);
    // The row's position doubles as the expected enum value, so the rows must stay in the enum's
    // order. This also guards the key table, which is looked up by the same value.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(c.type), i);
        EXPECT_EQ(output_type_name(c.type), c.name);
        EXPECT_EQ(output_type_key(c.type), c.key);
        EXPECT_EQ(parse_output_type(c.name), c.type) << c.name;
    }
    // "raw" and "pwg" are keys, not member names, so they must not parse; the two spellings are
    // separate even where they differ only in case.
    for (std::string_view other : {"", "raw", "PDF", "Pcl6 ", "Postscript3", "pwg"})
        EXPECT_FALSE(parse_output_type(other).has_value()) << "'" << other << "'";
}

// Runs through all 49 pairs of the 7 types. Exactly 9 are compatible: the 7 equal pairs, and Pdf
// with Pcl6Raster in either order.
TEST(OutputType, CompatibleWhenEqualOrPdfAndPcl6Raster) {
    for (std::size_t d = 0; d < kOutputTypeCount; ++d) {
        for (std::size_t r = 0; r < kOutputTypeCount; ++r) {
            const auto definition = static_cast<OutputType>(d);
            const auto requested = static_cast<OutputType>(r);
            const bool pdf_and_raster = (definition == OutputType::Pdf && requested == OutputType::Pcl6Raster) ||
                                        (definition == OutputType::Pcl6Raster && requested == OutputType::Pdf);
            EXPECT_EQ(is_compatible(definition, requested), d == r || pdf_and_raster)
                << output_type_name(definition) << " / " << output_type_name(requested);
        }
    }
    // Spelled out as plain expectations, independent of the formula in the loop: sharing a
    // language family, as Pcl6 and Pcl6Raster do, is not enough.
    EXPECT_FALSE(is_compatible(OutputType::Pcl6, OutputType::Pcl6Raster));
    EXPECT_FALSE(is_compatible(OutputType::Postscript, OutputType::Pdf));
}

TEST(PageRange, ForJobClampsToTheFirstAndTheLastPage) {
    struct Case {
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
        std::optional<PageRange> range;
    };
    // The rows sit on both sides of each limit: first pages -4, 0 and 1 give 1 while 2 is kept,
    // and last pages 9998 and 9999 are kept while 20000 becomes 9999. When only one end is named,
    // the other takes its default; when neither is, there is no range at all.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, 20000, PageRange{1, 9999}},
        {0, 5, PageRange{1, 5}},
        {1, 5, PageRange{1, 5}},
        {2, 5, PageRange{2, 5}},
        {3, std::nullopt, PageRange{3, 9999}},
        {-4, 9998, PageRange{1, 9998}},
        {7, 9999, PageRange{7, 9999}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageRange::for_job(c.first, c.last), c.range) << c.first.value_or(-1) << ".." << c.last.value_or(-1);
}

TEST(PrinterFamily, CopiesItsName) {
    std::string name = "versalink";
    const PrinterFamily family(2, name);
    // The source string changes after construction. A family that only kept the view it was given
    // would now read "Versalink".
    name[0] = 'V';
    EXPECT_EQ(family.name, "versalink");
    EXPECT_EQ(debug_string(family), R"(PrinterFamily { value: 2, name: "versalink" })");
}

// These texts are shown without a category prefix: a wrapped convert or I/O error reads exactly
// like the error inside it. The ENOENT row expects the system's own message for that errno.
TEST(RenderError, Texts) {
    const std::pair<RenderError, std::string_view> cases[] = {
        {RenderError::not_implemented(), "Not implemented"},
        {RenderError::message("Not a PDF or PS file!"), "Not a PDF or PS file!"},
        {RenderError::convert(ConvertError::conversion_failed()), "Conversion failed"},
        {RenderError::convert(ConvertError::not_supported()), "Not supported"},
        {RenderError::convert(ConvertError::parse_error()), "Parse error"},
        {RenderError::convert(ConvertError::io(IoError("Command error: 1: bad"))), "Command error: 1: bad"},
        {RenderError::io(IoError("failed to fill whole buffer")), "failed to fill whole buffer"},
        {RenderError::io(IoError::from_errno(ENOENT)), "No such file or directory"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.to_string(), text);
        // Formatting through fmt and calling to_string must agree, so log lines and returned
        // messages say the same.
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

TEST(DebugText, RecordsEnumsAndErrors) {
    PcdOptions pcd;
    // Filled in an order that differs from the expected text, which lists the keys sorted. Sorted
    // output keeps the text stable although the map itself is unordered.
    pcd.options = {{"duplex", "duplexnotumble"}, {"converter", "gs"}, {"colormodel", "grayscale"}};
    pcd.copies = 3;
    pcd.page_range = PageRange{2, 5};
    pcd.scale = 0.5;
    // Custom prints its width and height, "Custom(595.0, 842.0)", while the Original size in a
    // later row prints as its bare name. Whole numbers keep a ".0" so that they read as floating
    // point.
    pcd.output_page_size = OutputPageSize::custom(595, 842);
    const std::pair<std::string, std::string_view> cases[] = {
        {debug_string(pcd),
         R"(PcdOptions { options: {"colormodel": "grayscale", "converter": "gs", "duplex": "duplexnotumble"}, )"
         R"(booklet_layout: false, reverse_signature: false, grayscale: false, collation: Uncollated, copies: 3, )"
         R"(duplex: Simplex, input_tray: None, page_range: Some(PageRange { first: 2, last: 5 }), dpi: None, )"
         R"(rotation: None, parallel: None, scale: Some(0.5), output_page_size: Some(Custom(595.0, 842.0)), )"
         R"(fit_plot: false, job_tracking_id: None, pjl_options: {} })"},
        {debug_string(BookletParams{true, false, true, std::nullopt}),
         "BookletParams { reverse_stitch: true, reverse_signature: false, upscale: true, scale: None }"},
        {debug_string(ProcessParams{Rotation::Rot270, Duplex::Long, 3, 1.25, OutputPageSize{}, true}),
         "ProcessParams { rotation: Rot270, duplex: Long, collated_copies: 3, scale: Some(1.25), "
         "output_page_size: Some(Original), fit_plot: true }"},
        {debug_string(PdfInfo{Orientation::Landscape, 842, 595.5F, 12}),
         "PdfInfo { orientation: Landscape, width: 842.0, height: 595.5, num_pages: 12 }"},
        {fmt::format("{}", Collation::SoftwareCollated), "SoftwareCollated"},
        {debug_string(RenderError::convert(ConvertError::conversion_failed())), "Convert(ConversionFailed)"},
        {debug_string(RenderError::message("Not a PDF or PS file!")), R"(Message("Not a PDF or PS file!"))"},
        {debug_string(RenderError::io(IoError("failed to fill whole buffer"))), R"(Io("failed to fill whole buffer"))"},
        {debug_string(RenderError::not_implemented()), "NotImplemented"},
    };
    // Compares finished strings, so a field that is added, renamed or moved in a record shows up
    // as a difference here.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text, expected);

    RenderOptions options;
    options.vendor = Vendor::Xerox;
    options.family = PrinterFamily(2, "versalink");
    // The "#" flag selects the indented form with one field per line. Only the beginning is
    // compared, which is enough to show the line breaks, the trailing commas and the nesting of an
    // optional.
    const auto text = fmt::format("{:#}", options);
    EXPECT_TRUE(text.starts_with("RenderOptions {\n    vendor: Xerox,\n    output_type: Raw,\n    family: Some(\n"))
        << text;
}

}  // namespace
}  // namespace voskel
