// The page facts of a PDF as the PDF kit reads them: the first page's size as displayed, its orientation
// and the page count. The job formatter decides orientation and turning by them; the page filter reports
// the sheet size of a booklet by them.
//
//     auto info = converter::read_pdf_info(path);   // PdfInfo { orientation: Portrait, width: 595.0, ... }
#pragma once

#include <filesystem>

#include "commons/result.h"
#include "ostrel/document.h"
#include "voskel/options/render_options.h"

namespace voskel::converter {

// Page 1's crop-box width and height, exchanged when page 1 is turned by other than 0 or 180 degrees;
// Portrait when the height is the greater, else Landscape (a square page too); the page count. A document
// without pages gives zeros and Unspecified. A file the kit cannot open gives its error.
commons::Result<PdfInfo, ostrel::OpenError> read_pdf_info(const std::filesystem::path& path);

}  // namespace voskel::converter
