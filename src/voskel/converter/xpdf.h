// PDF to PostScript through the PDF kit (ostrel), at level 2 or 3, in colour or, for a gray job, at the
// kit's gray form of the level: one pass, every colour written as gray.
//
//     VORTA_TRY(converter::xpdf::convert_to_postscript(source, 3, settings, out));
//
// The kit's paper size, level and mode are process-wide: the conversion holds the kit's settings lock
// from setting the mode to the end of the kit's part, so conversions of different printers do not see
// each other's settings. Log target voskel::converter::xpdf.
#pragma once

#include <filesystem>

#include "commons/result.h"
#include "voskel/converter/ghostscript.h"
#include "voskel/options/render_error.h"

namespace voskel::converter::xpdf {

inline constexpr std::string_view kLogTarget = "voskel::converter::xpdf";

// Converts the PDF at `source` into PostScript at `output`:
// - level 2 or 3 (the gray variants when settings.grayscale);
// - the paper "match" for a document without pages or with pages of different rounded crop sizes, else
//   page 1's rounded crop size, turned when page 1 is turned by 90 or 270 degrees;
// - the pages of settings.page_range (first 0 counts as 1, last at most the page count), else all.
// A PDF the kit cannot open fails with Io carrying the kit's error name ("ErrEncrypted"); a refused
// (printing not allowed) or failed conversion with ConversionFailed.
commons::Result<void, ConvertError> convert_to_postscript(const std::filesystem::path& source, int level,
                                                          const ConversionSettings& settings,
                                                          const std::filesystem::path& output);

}  // namespace voskel::converter::xpdf
