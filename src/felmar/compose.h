// The page filter's document pass: a job's PDF is read with qpdf, its pages are laid out on new sheets
// (turned, scaled, fitted, two to a sheet in booklet order) and the result is written to another file,
// before the render pipeline converts the job for its printer.
//
//     // page processing: turn every page, scale it, repeat the document for collated copies
//     VORTA_TRY(felmar::compose_nup_pages(in, out, felmar::ComposeParams::for_processing(params)));
//     // a booklet: two pages side by side per sheet in saddle-stitch order
//     VORTA_TRY(felmar::compose_nup_pages(in, out, felmar::ComposeParams::for_booklet(booklet)));
//
// The input is only read; the output exists only when the pass succeeded. The pass refuses rather
// than write a document that would print wrong: a page tree it cannot list or rebuild, a document
// without pages, a page without area. The output is written without the input's encryption, so a
// document whose permissions forbid printing comes out without them: whether such a job may be
// printed is the converter's question. A call is self-contained and blocks: run it on a worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "felmar/qpdf.h"
#include "voskel/options/render_options.h"

namespace felmar {

// One page per sheet, or two side by side in booklet order.
enum class SheetLayout { Single, Booklet };

struct ComposeParams {
    std::optional<double> scale;  // extra shrink factor, 0.0 to 1.0
    SheetLayout layout = SheetLayout::Single;
    voskel::OutputPageSize sheet_size;  // Original: the first page's size; Upscale: twice its area, turned
    std::int32_t copies = 0;            // times the finished document is repeated
    voskel::Rotation rotation = voskel::Rotation::Rot0;  // turn of every output page
    bool prepend_sheets = false;                         // each finished sheet in front of the ones before
    bool reverse_signature = false;                      // the booklet's groups of four pages in reverse
    bool duplex = false;                                 // printed on both sides: each copy starts on a new sheet
    bool fit = false;                                    // each page scaled to fit its cell

    static ComposeParams for_processing(const voskel::ProcessParams& params);
    static ComposeParams for_booklet(const voskel::BookletParams& params);

    friend bool operator==(const ComposeParams&, const ComposeParams&) = default;
};

// Lays the pages of `input` out by `params` and writes `output`. Failures: qpdf's errors (reading,
// listing or rebuilding the page tree, reading a page's content, writing), "Invalid scale parameter,
// must be between 0.0 and 1.0", "The document has no pages" and "Page <n> has no area".
FilterResult<void> compose_nup_pages(const std::filesystem::path& input, const std::filesystem::path& output,
                                     const ComposeParams& params);

// The source indexes in the order their pages fill the cells: 0 .. n-1, or for a booklet the groups
// (last, first, first + 1, last - 1) of n rounded up to a multiple of 4, the groups reversed with
// `reverse_signature`; indexes from n on are empty cells.
std::vector<std::size_t> page_order(SheetLayout layout, std::size_t pages, bool reverse_signature);

struct SourcePageSize {
    float width = 0;
    float height = 0;
    bool landscape = false;  // the first page is wider than high

    friend bool operator==(const SourcePageSize&, const SourcePageSize&) = default;
};

// The sheet a source implies, for the pipeline's log: the first page's (short side, long side), or for
// a booklet (long side, twice the short side). The error is the PDF kit's text ("ErrOpenFile").
commons::Result<SourcePageSize, std::string> source_page_size(const std::filesystem::path& path, bool booklet);

// The number of pages qpdf reads in the file.
FilterResult<std::uint32_t> page_count(const std::filesystem::path& path);

}  // namespace felmar
